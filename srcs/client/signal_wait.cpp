#include "client.h"
#include "zn_config.h"

#include <csignal>
#include <ctime>

// How main takes its next signal. A client that holds a CPU sleeps for
// it, in one system call that returns the signal with what the kernel
// says of its sender, and no handler frame to build and return from.
// Elsewhere it keeps looking for one without sleeping, which without a
// shared CPU is the faster wait (the benchmark measures both).

int take_signal(siginfo_t *info)
{
#if ZN_CLIENT_SLEEPS
	int sig = sigwaitinfo(client_signals(), info);
#else
	static const struct timespec now = {0, 0};
	int sig;
	while ((sig = sigtimedwait(client_signals(), info, &now)) < 0)
		;
#endif
	return sig > 0 ? sig : 0;
}
