#include "client_signal_wait.h"

#include "client_signals.h"
#include "clock.h"
#include "cpu_hold.h"
#include "placement.h"
#include "take_pending.h"

// A client that holds a CPU sleeps for its next signal, in one system
// call that returns the signal with what the kernel says of its sender,
// and no handler frame to build and return from. One that spins on a
// CPU of its own keeps looking for it first, for k_spin_us, with
// a look that does not wait: the answer comes within microseconds, and
// taken so it never has to wake the CPU.

namespace {

int look_for_signal(siginfo_t *info)
{
	long long until = clock_ns() + k_spin_us * k_ns_per_us;

	do {
		int sig = take_pending(client_signals(), info);
		if (sig > 0)
			return sig;
	} while (clock_ns() < until);
	return 0;
}

} // namespace

int take_signal(siginfo_t *info)
{
	int sig = spinning() ? look_for_signal(info) : 0;

	if (sig == 0)
		sig = sigwaitinfo(client_signals(), info);
	return sig > 0 ? sig : 0;
}
