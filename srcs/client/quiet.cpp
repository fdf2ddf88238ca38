#include "quiet.h"

#include "bounds.h"
#include "clock.h"
#include "proc_status.h"
#include "process.h"
#include "protocol.h"
#include "server_check.h"
#include "server_process.h"
#include "tickets.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

// The wait for a quiet server before the first bit. A client ahead that
// was killed or gave up may have left a bit that the server has not taken
// yet; our first bit, if the same signal, would merge with it and be
// lost. So the first bit waits until the server has none pending. The
// turn is ours meanwhile: the ticket stays alive, so that the clients
// behind do not pass us while the server is stopped. A server that runs
// takes such a bit within a moment; one that is stopped may keep it for
// long, so the looks come at once, then ever further apart, up to one
// every k_alive_check_ms.
//
// A killed client ahead may also have had the PID that we have now. The
// server sees a sender's end at its tick, or when another sender's bit
// comes; until then it takes a bit from that PID for one of the dead
// client's, and drops it, as nobody can tell the two apart. So then the
// client first sends the server a SIGALRM, which makes it look at its
// senders at once, as its tick does, and waits until it has taken that
// too: the dead client is let go before our first bit comes. A client
// without a ticket cannot know whose PID it has, and does the same
// whenever the server holds a sender that has ended. Only a
// server that still holds a pidfd of a process that has ended needs it,
// and only a server of this build does: a receiver of another build
// that takes the bits but not SIGALRM (in sigwaitinfo, or with handlers
// while it runs) would die of it, where /proc cannot show that it would.
//
// A client stopped while it waits may be passed by the clients behind:
// it looks at its ticket after every pause, the last one just before its
// first bit.

namespace {

enum e_pending { PENDING_NONE, PENDING_BIT, PENDING_GONE, PENDING_UNKNOWN };

// The first pause between two looks at a server that keeps a bit pending;
// each one after it is twice as long, up to k_alive_check_ms.
constexpr long k_first_pause_ms = 1;
// What makes the server look at its senders.
constexpr int k_sig_look = SIGALRM;

// Whether the server has one of the signals sigs (n of them) that it has
// not taken yet, from its status (its own pending signals and its
// process's). Without /proc there is no knowing, and no waiting.
e_pending pending(pid_t server, t_status *st, const int *sigs, int n)
{
	int err = read_status(server, st);

	if (err == ENOSYS)
		return PENDING_NONE;
	if (err == ENOENT || err == ESRCH)
		return PENDING_GONE;
	if (err != 0)
		return PENDING_UNKNOWN;
	int some = status_pending(st, sigs, n);
	return some < 0 ? PENDING_UNKNOWN : some ? PENDING_BIT : PENDING_NONE;
}

// Sends the server the signal that makes it look, where it holds a
// sender that has ended, or, for a client that found its own PID in a
// ticket, where /proc cannot tell; unless /proc shows that the signal
// would end the process: that one is no server of ours. Whether it went.
bool prompt_look(bool own_pid_ahead)
{
	pid_t shown = server_proc_pid();
	int holds = holds_ended_process(shown);

	if (holds == 0 || (holds < 0 && !own_pid_ahead) || signal_would_end(shown, k_sig_look))
		return false;
	return signal_server(k_sig_look) == 0;
}

} // namespace

e_turn wait_for_quiet(t_turn *turn, long long deadline_ms)
{
	t_status st;
	char what[sizeof "server  to take a signal left pending" + k_pid_digits_max];
	long long next_beat = 0;
	long pause_ms = k_first_pause_ms;
	int sigs[] = {k_sig_one, k_sig_zero, k_sig_look};
	int n_sigs = 2;

	if ((turn->own_pid_ahead || turn->fd < 0) && prompt_look(turn->own_pid_ahead))
		n_sigs = 3;
	snprintf(what, sizeof what, "server %d to take a signal left pending",
	         static_cast<int>(server_pid()));
	for (;;) {
		if (was_passed(turn))
			return TURN_PASSED;
		e_pending now_pending = pending(server_proc_pid(), &st, sigs, n_sigs);
		if (now_pending == PENDING_NONE)
			return TURN_TAKEN;
		if (now_pending == PENDING_UNKNOWN)
			return turn_error(turn, "cannot read", st.path);
		if (now_pending == PENDING_GONE || server_gone_within(pause_ms, turn))
			return TURN_SERVER_GONE;
		pause_ms = pause_ms * 2 < k_alive_check_ms ? pause_ms * 2 : k_alive_check_ms;
		long long now = now_ms();
		if (now >= deadline_ms)
			return TURN_BUSY;
		if (now >= next_beat) {
			keep_turn(turn, now);
			next_beat = now + k_beat_ms;
		}
		progress_wait(&turn->progress, now, what);
	}
}
