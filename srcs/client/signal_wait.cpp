#include "signal_wait.h"

#include "signals.h"

// A client that holds a CPU sleeps for its next signal, in one system
// call that returns the signal with what the kernel says of its sender,
// and no handler frame to build and return from.

int take_signal(siginfo_t *info)
{
	int sig = sigwaitinfo(client_signals(), info);

	return sig > 0 ? sig : 0;
}
