#include "server_signal_wait.h"

#include "server_signals.h"
#include "take_pending.h"

#include <csignal>

// The signals are blocked and taken synchronously: per signal one system
// call (take_pending.h).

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

int look_for_signal(siginfo_t *info)
{
	int sig = take_pending(ours(), info);

	return sig > 0 ? sig : 0;
}

int wait_signal(siginfo_t *info)
{
	int sig = sigwaitinfo(ours(), info);

	return sig > 0 ? sig : 0;
}
