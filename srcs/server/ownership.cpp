#include "ownership.h"

#include "bounds.h"
#include "clock.h"
#include "ignored.h"
#include "output.h"
#include "protocol.h"
#include "sender.h"
#include "server.h"
#include "server_signals.h"
#include "tick.h"
#include "waiters.h"

// One sender at a time. The sender of a message's first bit owns the
// server until its terminator is written; bits of other senders are not
// counted, and the senders are remembered and served in turn. Bits from
// two senders can therefore never mix into one character, and a sender
// that vanishes halfway cannot shift the messages after it.
//
// The owner is a process, not a PID. Where the kernel has pidfds, every
// acknowledgement goes through the owner's: once the owner has ended and
// been reaped it fails. The bit that came with the owner's PID is then
// either the last one the owner sent before it ended or the first of a
// new process that got its PID, and nobody can tell which: it is dropped,
// with the owner's unfinished message. The server sees the owner end at
// its next tick, or at once when another sender's bit comes, so a new
// process meets this only when the kernel hands it the PID within that
// time. A character is written only while its sender still exists.

namespace {

// The sender being served, and how far its message got.
struct s_owner {
	t_process who;         // pid k_no_sender if none
	uint32_t written;      // characters of its message written
	long long last_bit_ns; // when its last bit came
};
typedef struct s_owner t_owner;

// A bit of a sender that has ended, or of a new process that got its
// PID: nobody can tell which, so it was dropped, and so is any bit of
// that PID that was already waiting to be delivered then.
struct s_stale {
	pid_t pid;
	int sigs; // of those waiting bits, as pending_bits gives them
};
typedef struct s_stale t_stale;

t_owner g_owner = {{k_no_sender, -1}, 0, 0};
t_stale g_stale;
bool g_ticking; // the tick timer is armed

void begin_message(const t_process *who)
{
	g_owner.who = *who;
	g_owner.written = 0;
	g_owner.last_bit_ns = clock_ns();
}

void end_message()
{
	process_close(&g_owner.who);
	g_owner.written = 0;
}

// The owner is gone, or silent too long: its partial character is
// dropped, and a zero byte ends what it already wrote, so that the next
// message starts on its own. A silent owner may still wake up in the
// middle of its message, so it is ignored from now on until it has gone;
// when there is no room to remember it, it keeps the server. Returns
// whether the server is free.
bool release_owner(bool silent)
{
	if (silent && !process_gone(&g_owner.who) && !ignore_sender(&g_owner.who))
		return false;
	init_message();
	if (g_owner.written > 0)
		put_byte(k_terminator);
	end_message();
	return true;
}

bool owner_lost(bool *silent)
{
	*silent = clock_ns() - g_owner.last_bit_ns >= k_silence_ms * k_ns_per_ms;
	return *silent || process_gone(&g_owner.who);
}

// Hands the free server to the first waiter that still answers. Its
// remembered bit becomes the first bit of its message; one bit never
// finishes a character, so nothing is written here.
void serve_next_waiter()
{
	t_waiter w;

	while (g_owner.who.pid == k_no_sender && next_waiter(&w)) {
		begin_message(&w.who);
		record_bit(w.bit);
		if (!acknowledge(&g_owner.who)) {
			init_message();
			end_message();
		}
	}
}

// A bit from a sender that does not own the server: true when that
// sender now owns it and the bit is to be taken.
bool admit(pid_t from, int bit)
{
	bool silent;
	t_process who;

	if (g_owner.who.pid != k_no_sender) {
		if (!owner_lost(&silent) || !release_owner(silent)) {
			remember_waiter(from, bit);
			return false;
		}
	}
	if (is_ignored(from)) {
		serve_next_waiter();
		return false;
	}
	if (anybody_waits()) {
		remember_waiter(from, bit);
		serve_next_waiter();
		return false;
	}
	if (!open_sender(&who, from))
		return false;
	begin_message(&who);
	return true;
}

// A bit that came with the owner's PID, or the first bit of a sender that
// has just become the owner.
void owner_bit(pid_t from, int bit, bool first)
{
	e_char got = record_bit(bit);
	if (got != CHAR_OPEN) {
		if (process_gone(&g_owner.who)) {
			release_owner(false);
			distrust_pending(from);
			return;
		}
		if (!send_char())
			return;
		if (got == CHAR_END) {
			t_process done = g_owner.who;
			g_owner.who = {k_no_sender, -1};
			g_owner.written = 0;
			acknowledge(&done);
			process_close(&done);
			serve_next_waiter();
			return;
		}
		g_owner.written++;
	}
	if (!acknowledge(&g_owner.who)) {
		release_owner(false);
		if (!first)
			distrust_pending(from);
		return;
	}
	g_owner.last_bit_ns = clock_ns();
}

// Ends the work of every signal: arms the next tick when there is
// something to watch. An idle server has no timer running and sleeps
// until the next signal.
void keep_watch()
{
	if (g_ticking)
		return;
	if (g_owner.who.pid == k_no_sender && !anybody_waits() && !anybody_ignored())
		return;
	if (arm_tick(k_tick_ms, 0))
		g_ticking = true;
}

void new_sender_bit(pid_t from, int bit)
{
	if (admit(from, bit))
		owner_bit(from, bit, true);
}

} // namespace

// Nobody is served, waits or is ignored.
void init_ownership(bool pidfds)
{
	init_senders(pidfds);
	process_close(&g_owner.who);
	g_owner.written = 0;
	g_owner.last_bit_ns = 0;
	forget_waiters();
	forget_ignored();
	g_stale = {k_no_sender, 0};
	g_ticking = false;
}

const t_process *served_sender()
{
	return &g_owner.who;
}

// Called on a bit that nobody can tell was the last of a process that has
// ended or the first of a new process with its PID. A bit of either that
// is already waiting behind it could be the other's, so those waiting now
// are dropped as they come.
void distrust_pending(pid_t pid)
{
	g_stale.pid = pid;
	g_stale.sigs = pending_bits();
}

// A server that cannot write serves nobody: no bit is taken or answered
// once a write has failed. Any signal of a bit's kind, a bit or not, is
// the one of that kind that was pending when a PID was distrusted, if
// one was: the kernel keeps one of each kind.
void take_bit(pid_t from, int bit)
{
	if (output_errno())
		return;
	int sig = bit ? k_pending_one : k_pending_zero;
	if (g_stale.sigs & sig) {
		g_stale.sigs &= ~sig;
		if (from == g_stale.pid) {
			keep_watch();
			return;
		}
	}
	if (from == k_no_sender)
		return;
	if (from == g_owner.who.pid)
		owner_bit(from, bit, false);
	else
		new_sender_bit(from, bit);
	keep_watch();
}

// Runs on every tick while anybody is served, waits or is ignored, on any
// other SIGALRM and on a client's call to look: every decision rests on
// the clock, so a tick that comes early only makes the server look early.
void watch_senders()
{
	bool silent;

	g_ticking = false;
	if (output_errno())
		return;
	age_waiters(clock_ns());
	forget_gone_ignored();
	if (g_owner.who.pid != k_no_sender && owner_lost(&silent))
		release_owner(silent);
	serve_next_waiter();
	keep_watch();
}
