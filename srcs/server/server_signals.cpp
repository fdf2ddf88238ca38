#include "server_signals.h"

#include "clock.h"
#include "follow.h"
#include "ownership.h"
#include "placement.h"
#include "protocol.h"
#include "server_signal_wait.h"
#include "watch_rule.h"

namespace {

// Between two looks for a signal while main watches: enough to leave a
// hyperthread its core for a moment, short against a round trip.
constexpr int k_relax_turns = 8;

t_watch_state g_watch;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	__asm__ __volatile__("yield");
#endif
}

t_watch_sample watch_sample()
{
	return {clock_ns(), served_sender()->pid != k_no_sender, following(), apart_from_sender()};
}

// Between two looks of a watch: the rule is watch_rule.h's, and here is
// its look at the clock.
bool keep_watching()
{
	for (int i = 0; i < k_relax_turns; i++)
		cpu_relax();
	t_watch_sample in = watch_sample();
	return watch_on(&g_watch, &in);
}

} // namespace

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
	t_watch_sample in = watch_sample();
	if (watch_begin(&g_watch, &in) == WATCH_ON) {
		int sig;
		while ((sig = look_for_signal(info)) == 0 && keep_watching())
			;
		if (sig > 0)
			return sig;
	}
	return wait_signal(info);
}
