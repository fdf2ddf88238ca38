#include "quiet.h"

#include "bounds.h"
#include "client.h"
#include "clock.h"
#include "proc_status.h"
#include "process.h"
#include "protocol.h"
#include "server_process.h"
#include "tickets.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

// The wait for a quiet server before the first bit. A client ahead that
// was killed or gave up may have left a bit that the server has not taken
// yet; our first bit, if the same signal, would be lost to it
// (protocol.h). So the first bit waits until the server has none
// pending. The turn is ours meanwhile: the ticket stays alive, so that
// the clients behind do not pass us while the server is stopped. A server that runs
// takes such a bit within a moment; one that is stopped may keep it for
// long, so the looks come at once, then ever further apart, up to one
// every k_alive_check_ms.
//
// A killed client ahead may also have had the PID that we have now. The
// server sees a sender's end at its tick, or when another sender's bit
// comes; until then it takes a bit from that PID for one of the dead
// client's, and drops it, as nobody can tell the two apart. So a client
// that found its own PID in a ticket ahead waits, before its first bit,
// until the server holds no process that has ended: none of them can be
// one that has our PID now. A client without a ticket cannot know whose
// PID it has, and waits so whenever the server holds such a process. It
// sends k_sig_look first, which makes a server look at its senders at
// once, as its tick does; a server of an older build ignores it and
// looks at its next tick. Any process may hold a pidfd of a child that
// has ended, a worker of a program that supervises children say, so the
// look goes only where /proc shows that the process does not catch it:
// the signal is then ignored, or waits for a server's sigwaitinfo. Where
// /proc cannot tell what the server holds, nothing is sent, and a client
// that found its own PID waits out the server's next tick instead, which
// comes within k_tick_ms while the server holds a sender.
//
// A client stopped while it waits may be passed by the clients behind:
// it looks at its ticket after every pause, the last one just before its
// first bit.

namespace {

enum e_pending { PENDING_NONE, PENDING_BIT, PENDING_GONE, PENDING_UNKNOWN };

// What the first bit waits for besides a server with no bit pending: that
// it has let go of every process that has ended, or that its next tick
// has come.
// LOOK_NEVER: none that can be seen.
enum e_look { LOOK_NONE, LOOK_ENDED, LOOK_TICK, LOOK_NEVER };

// The first pause between two looks at a server that keeps a bit pending;
// each one after it is twice as long, up to k_alive_check_ms.
constexpr long k_first_pause_ms = 1;
// A tick's period, and half as much again for a server slow to run.
constexpr long k_tick_wait_ms = k_tick_ms + k_tick_ms / 2;

// Whether the server has one of the bit signals that it has not taken
// yet, from its status (its own pending signals and its process's).
// Without /proc there is no knowing, and no waiting.
e_pending pending(pid_t server, t_status *st)
{
	static const int bits[] = {k_sig_one, k_sig_zero};
	int err = read_status(server, st);

	if (err == ENOSYS)
		return PENDING_NONE;
	if (err == ENOENT || err == ESRCH)
		return PENDING_GONE;
	if (err != 0)
		return PENDING_UNKNOWN;
	int some = status_pending(st, bits, 2);
	return some < 0 ? PENDING_UNKNOWN : some ? PENDING_BIT : PENDING_NONE;
}

// What the first bit of this client waits for, besides. Without /proc
// at all nothing shows whether the server still takes our PID for the
// killed client's that had it; a server that knows its senders by PID
// alone, as one built without pidfds does, would take it so until that
// sender's silence bound, and then ignore the PID: no wait helps.
e_look look_wanted(const t_quiet_turn *q)
{
	t_status st;

	if (!q->own_pid_ahead && q->ticket_fd >= 0)
		return LOOK_NONE;
	int holds = holds_ended_process(server_proc_pid());
	if (holds > 0)
		return LOOK_ENDED;
	if (holds == 0 || !q->own_pid_ahead)
		return LOOK_NONE;
	return read_status(server_proc_pid(), &st) == ENOSYS ? LOOK_NEVER : LOOK_TICK;
}

// Whether /proc shows that the process does not catch the look: its
// default action then ignores it, and a server takes it in its wait.
bool may_look(pid_t shown)
{
	t_status st;
	unsigned long long caught = 0;

	return read_status(shown, &st) == 0 && status_field(&st, "SigCgt", 0, 16, &caught) &&
	       (caught & (1ULL << (k_sig_look - 1))) == 0;
}

// Whether what the first bit waits for, besides, has come by now; a
// server whose descriptors /proc stops showing is waited for as one that
// cannot be seen.
bool looked(e_look *look, long long now, long long tick_due_ms)
{
	if (*look == LOOK_ENDED) {
		int holds = holds_ended_process(server_proc_pid());
		if (holds == 0)
			return true;
		if (holds < 0)
			*look = LOOK_TICK;
	}
	return *look == LOOK_NONE || (*look == LOOK_TICK && now >= tick_due_ms);
}

} // namespace

e_quiet wait_for_quiet(const t_quiet_turn *q, long long deadline_ms, char *unread, size_t size)
{
	t_status st;
	char bit_left[sizeof "server  to take a signal left pending" + k_pid_digits_max];
	char senders[sizeof "server  to look at its senders" + k_pid_digits_max];
	long long next_beat = 0;
	long pause_ms = k_first_pause_ms;
	e_look look = look_wanted(q);
	long long tick_due_ms = now_ms() + k_tick_wait_ms;

	if (look == LOOK_NEVER)
		return QUIET_PID_UNTOLD;
	if (look == LOOK_ENDED && may_look(server_proc_pid()))
		signal_server(k_sig_look);
	snprintf(bit_left, sizeof bit_left, "server %d to take a signal left pending",
	         g_client.srv_pid);
	snprintf(senders, sizeof senders, "server %d to look at its senders", g_client.srv_pid);
	for (;;) {
		if (ticket_passed(q->ticket_fd))
			return QUIET_PASSED;
		e_pending now_pending = pending(server_proc_pid(), &st);
		if (now_pending == PENDING_NONE && looked(&look, now_ms(), tick_due_ms))
			return QUIET_READY;
		if (now_pending == PENDING_UNKNOWN) {
			int err = errno;
			snprintf(unread, size, "%s", st.path);
			errno = err;
			return QUIET_UNREAD;
		}
		if (now_pending == PENDING_GONE || server_gone_within(pause_ms, q->turn))
			return QUIET_GONE;
		pause_ms = pause_ms * 2 < k_alive_check_ms ? pause_ms * 2 : k_alive_check_ms;
		long long now = now_ms();
		if (now >= deadline_ms)
			return now_pending == PENDING_NONE ? QUIET_ENDED_HELD : QUIET_BIT_LEFT;
		if (now >= next_beat) {
			show_alive(q->ticket_fd, now);
			next_beat = now + k_beat_ms;
		}
		progress_wait(q->progress, now, now_pending == PENDING_NONE ? senders : bit_left);
	}
}
