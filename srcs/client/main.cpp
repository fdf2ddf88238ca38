#include "bounds.h"
#include "client.h"
#include "libzn.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

t_client g_client;

namespace {

// Installed before anything else, so that an early SIGUSR1 meets the
// handler (which ignores it) instead of the default action, which would
// end the process.
void install_handler()
{
	struct sigaction act = {};

	act.sa_sigaction = send_message;
	act.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&act.sa_mask);
	sigaddset(&act.sa_mask, SIGUSR1);
	sigaction(SIGUSR1, &act, nullptr);
}

// A mask inherited from whoever started us must not hold back the
// acknowledgements; the handler is in place first.
void unblock_acks()
{
	sigset_t ack;

	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	sigprocmask(SIG_UNBLOCK, &ack, nullptr);
}

// The server is taken once, as a pidfd, before anything else: every bit
// goes to that one process.
int transfer(int pid, const char *msg)
{
	t_watch watch;
	t_turn turn;
	long long deadline = now_ms() + k_first_ack_ms;

	catch_interrupts(msg);
	watch_server(&watch, pid);
	int refused = check_server(&watch);
	if (refused != 0) {
		unwatch_server(&watch);
		return refused;
	}
	init_client(pid, watch.pidfd, msg);
	e_turn got = take_turn(&turn, &watch, deadline);
	if (got != TURN_TAKEN && got != TURN_WITHOUT_LOCK) {
		unwatch_server(&watch);
		return report_turn(got, pid, &turn);
	}
	e_wait outcome = wait_for_acks(&watch, &turn, deadline);
	give_turn(&turn);
	unwatch_server(&watch);
	return outcome == WAIT_DONE ? k_exit_ok : report_wait(outcome, pid, &turn);
}

} // namespace

int usage()
{
	zn_putstr("usage: ./client [server pid] [message]\n");
	return k_exit_usage;
}

int main(int ac, char **av)
{
	install_handler();
	unblock_acks();
	if (ac != 3)
		return usage();
	int pid = zn_atoi(av[1]);
	if (pid <= 0 || !pid_in_range(av[1]))
		return report_bad_pid(av[1]);
	if (pid == getpid())
		return report_own_pid(pid);
	long bad = first_high_byte(av[2]);
	if (bad >= 0)
		return report_high_byte(av[2], bad);
	if (kill(pid, 0) != 0)
		return report_cannot_signal(pid, errno);
	return transfer(pid, av[2]);
}
