#include "libzn.h"
#include "server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

t_server g_server;

namespace {

// Each handler blocks the other two while it runs, so that the state of
// the character and of the senders is only ever changed by one of them at
// a time.
void set_action(struct sigaction *act, void (*handler)(int, siginfo_t *, void *))
{
	*act = {};
	act->sa_sigaction = handler;
	act->sa_flags = SA_SIGINFO;
	sigemptyset(&act->sa_mask);
	sigaddset(&act->sa_mask, SIGUSR1);
	sigaddset(&act->sa_mask, SIGUSR2);
	sigaddset(&act->sa_mask, SIGALRM);
}

} // namespace

int main()
{
	struct sigaction act_1;
	struct sigaction act_2;
	struct sigaction act_tick;

	init_message();
	g_server.owner = k_no_sender;
	if (!create_tick()) {
		zn_putstr_fd("server: cannot create its watch timer: ", 2);
		zn_putstr_fd(strerror(errno), 2);
		zn_putchar_fd('\n', 2);
		return 1;
	}
	set_action(&act_1, sig_handler_1);
	set_action(&act_2, sig_handler_2);
	set_action(&act_tick, sig_handler_tick);
	sigaction(SIGUSR1, &act_1, nullptr);
	sigaction(SIGUSR2, &act_2, nullptr);
	sigaction(SIGALRM, &act_tick, nullptr);
	zn_putnbrendl(getpid());
	for (;;)
		wait_for_signals();
}
