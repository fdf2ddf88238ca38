// The client taking its acknowledgements as it did before it took them
// with sigwaitinfo: through a handler, which runs only while main sleeps
// in sigsuspend and hands main the signal it caught. Built only into the
// benchmark's _handlers client, to measure the shipped way against it.

#include "client_signal_wait.h"
#include "client_signals.h"
#include "protocol.h"

#include <csignal>

namespace {

volatile sig_atomic_t g_caught; // an acknowledgement was caught
siginfo_t g_info;               // and what the kernel said of it
sigset_t g_in;                  // main's mask with its signals let in, the acknowledgement too

void catch_ack(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	g_info = *info;
	g_caught = 1;
}

} // namespace

int take_signal(siginfo_t *info)
{
	static bool ready;

	if (!ready) {
		struct sigaction act = {};
		act.sa_sigaction = catch_ack;
		act.sa_flags = SA_SIGINFO;
		act.sa_mask = *client_signals();
		sigaction(k_sig_ack, &act, nullptr);
		g_in = *open_mask();
		sigdelset(&g_in, k_sig_ack);
		ready = true;
	}
	sigsuspend(&g_in);
	if (g_caught) {
		g_caught = 0;
		*info = g_info;
		return k_sig_ack;
	}
	int end = caught_interrupt();
	return end != 0 ? end : SIGALRM;
}
