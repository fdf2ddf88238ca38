#include "server_signal_wait.h"

#include "server_signals.h"

#include <csignal>
#include <ctime>

// The signals are blocked and taken synchronously: per signal one system
// call, which returns the signal with what the kernel says of its
// sender, and no handler frame to build and return from.

namespace {

sigset_t g_ours;
bool g_known;

const sigset_t *ours()
{
	if (!g_known) {
		server_signals(&g_ours);
		g_known = true;
	}
	return &g_ours;
}

} // namespace

int watch_signal(siginfo_t *info)
{
	static const struct timespec now = {0, 0};

	for (;;) {
		int sig = sigtimedwait(ours(), info, &now);
		if (sig > 0)
			return sig;
		if (!keep_watching())
			return 0;
	}
}

int wait_signal(siginfo_t *info)
{
	int sig = sigwaitinfo(ours(), info);

	return sig > 0 ? sig : 0;
}
