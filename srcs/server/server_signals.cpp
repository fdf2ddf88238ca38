#include "server_signals.h"

#include "clock.h"
#include "follow.h"
#include "ownership.h"
#include "placement.h"
#include "protocol.h"
#include "server_signal_wait.h"

namespace {

// Between two looks for a signal while main watches: enough to leave a
// hyperthread its core for a moment, short against a round trip.
constexpr int k_relax_turns = 8;

long long g_rest_until_ns; // no watching for signals before this time
long long g_crowded_ns;    // when main last saw a sign of a crowded machine

// The watch under way: the time of its last look, and its end.
struct s_watch {
	long long now;
	long long until;
};
typedef struct s_watch t_watch;
t_watch g_watch;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	__asm__ __volatile__("yield");
#endif
}

// A sign that the processors are all taken came now: a second one within
// k_spin_signs_ms makes main rest from watching for k_spin_rest_ms.
void crowded_at(long long now)
{
	if (now - g_crowded_ns < k_spin_signs_ms * k_ns_per_ms)
		g_rest_until_ns = now + k_spin_rest_ms * k_ns_per_ms;
	g_crowded_ns = now;
}

} // namespace

// A signal that finds the process awake is taken sooner than one that
// must wake it, most of all on another CPU than its sender's. So while
// signals keep coming, main watches for the next one for k_spin_us
// before it sleeps, and an idle server soon uses no processor time.
//
// When the processors are all taken, watching only takes time from the
// sender. Two signs tell main so: a gap of k_spin_preempted_us between
// two looks (another process had its processor for a time slice; shorter
// gaps are interrupts, or a virtual machine's host), or a watch that runs
// out in the middle of a message (a live sender answers within
// microseconds unless it is kept from running). One sign alone may be
// chance; a second within k_spin_signs_ms makes main rest. Kept off its
// sender's CPU (follow.cpp), the watch takes no time from the sender: it
// goes on.
bool keep_watching()
{
	for (int i = 0; i < k_relax_turns; i++)
		cpu_relax();
	long long last = g_watch.now;
	long long now = clock_ns();
	g_watch.now = now;
	bool crowded = now - last > k_spin_preempted_us * k_ns_per_us;
	if (now >= g_watch.until)
		crowded = crowded || served_sender()->pid != k_no_sender;
	if (crowded && !apart_from_sender()) {
		crowded_at(now);
		return false;
	}
	return now < g_watch.until;
}

void server_signals(sigset_t *set)
{
	sigemptyset(set);
	sigaddset(set, k_sig_one);
	sigaddset(set, k_sig_zero);
	sigaddset(set, k_sig_tick);
	sigaddset(set, k_sig_look);
}

// The four signals stay blocked from here on, whatever mask or actions
// the server inherited: each waits, pending, until main takes it. Their
// actions are the defaults, so that a signal ignored when the server
// started is still kept pending for it.
bool take_server_signals()
{
	static const int signals[] = {k_sig_one, k_sig_zero, k_sig_tick, k_sig_look};
	sigset_t ours;

	server_signals(&ours);
	if (sigprocmask(SIG_BLOCK, &ours, nullptr) != 0)
		return false;
	for (int sig : signals)
		if (signal(sig, SIG_DFL) == SIG_ERR)
			return false;
	return true;
}

int pending_bits()
{
	sigset_t pending;

	sigpending(&pending);
	return (sigismember(&pending, k_sig_one) == 1 ? k_pending_one : 0) |
	       (sigismember(&pending, k_sig_zero) == 1 ? k_pending_zero : 0);
}

// While the server follows its sender to the sender's CPU (follow.cpp)
// it sleeps after every signal: the sender runs on that CPU in between.
// Between two messages it sleeps too: the next sender's first bit is
// far off, and the one that has just finished may still need the CPU
// the server is on, to give up its turn.
int next_signal(siginfo_t *info)
{
	follow_sender();
	if (k_spin_us > 0 && served_sender()->pid != k_no_sender && !following() &&
	    clock_ns() >= g_rest_until_ns) {
		g_watch.now = clock_ns();
		g_watch.until = g_watch.now + k_spin_us * k_ns_per_us;
		int sig = watch_signal(info);
		if (sig > 0)
			return sig;
	}
	return wait_signal(info);
}
