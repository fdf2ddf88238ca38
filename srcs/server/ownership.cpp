#include "ownership.h"

#include "bounds.h"
#include "character.h"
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

constexpr long long k_ns_per_ms = 1000000;

void begin_message(const t_process *who)
{
	g_server.owner = *who;
	g_server.written = 0;
	g_server.last_bit_ns = clock_ns();
}

void end_message()
{
	process_close(&g_server.owner);
	g_server.written = 0;
}

// The owner is gone, or silent too long: its partial character is
// dropped, and a zero byte ends what it already wrote, so that the next
// message starts on its own. A silent owner may still wake up in the
// middle of its message, so it is ignored from now on until it has gone;
// when there is no room to remember it, it keeps the server. Returns
// whether the server is free.
bool release_owner(bool silent)
{
	if (silent && !process_gone(&g_server.owner) && !ignore_sender(&g_server.owner))
		return false;
	init_message();
	if (g_server.written > 0)
		put_byte(k_terminator);
	end_message();
	return true;
}

bool owner_lost(bool *silent)
{
	*silent = clock_ns() - g_server.last_bit_ns >= k_silence_ms * k_ns_per_ms;
	return *silent || process_gone(&g_server.owner);
}

// Hands the free server to the first waiter that still answers. Its
// remembered bit becomes the first bit of its message; one bit never
// finishes a character, so nothing is written here.
void serve_next_waiter()
{
	t_waiter w;

	while (g_server.owner.pid == k_no_sender && next_waiter(&w)) {
		begin_message(&w.who);
		record_bit(w.bit);
		if (!acknowledge(&g_server.owner)) {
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

	if (g_server.owner.pid != k_no_sender) {
		if (!owner_lost(&silent) || !release_owner(silent)) {
			remember_waiter(from, bit);
			return false;
		}
	}
	if (is_ignored(from)) {
		serve_next_waiter();
		return false;
	}
	if (g_server.n_waiters > 0) {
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
	record_bit(bit);
	bool whole = g_server.count_bits == k_bits_per_char;
	bool last = whole && g_server.character == k_terminator;
	if (whole) {
		if (process_gone(&g_server.owner)) {
			release_owner(false);
			distrust_pending(from);
			return;
		}
		if (!send_char())
			return;
		if (last) {
			t_process done = g_server.owner;
			g_server.owner = {k_no_sender, -1};
			g_server.written = 0;
			acknowledge(&done);
			process_close(&done);
			serve_next_waiter();
			return;
		}
		g_server.written++;
	}
	if (!acknowledge(&g_server.owner)) {
		release_owner(false);
		if (!first)
			distrust_pending(from);
		return;
	}
	g_server.last_bit_ns = clock_ns();
}

// Ends the work of every signal: arms the next tick when there is
// something to watch. An idle server has no timer running and sleeps
// until the next signal.
void keep_watch()
{
	if (g_server.ticking)
		return;
	if (g_server.owner.pid == k_no_sender && g_server.n_waiters == 0 && g_server.n_ignored == 0)
		return;
	if (arm_tick(k_tick_ms, 0))
		g_server.ticking = true;
}

void new_sender_bit(pid_t from, int bit)
{
	if (admit(from, bit))
		owner_bit(from, bit, true);
}

} // namespace

// Called on a bit that nobody can tell was the last of a process that has
// ended or the first of a new process with its PID. A bit of either that
// is already waiting behind it could be the other's, so those waiting now
// are dropped as they come.
void distrust_pending(pid_t pid)
{
	g_server.stale_pid = pid;
	g_server.stale_sigs = pending_bits();
}

// A server that cannot write serves nobody: no bit is taken or answered
// once a write has failed.
void take_bit(pid_t from, int bit)
{
	if (g_server.write_errno)
		return;
	int sig = bit ? k_pending_one : k_pending_zero;
	if (g_server.stale_sigs & sig) {
		g_server.stale_sigs &= ~sig;
		if (from == g_server.stale_pid) {
			keep_watch();
			return;
		}
	}
	if (from == g_server.owner.pid)
		owner_bit(from, bit, false);
	else
		new_sender_bit(from, bit);
	keep_watch();
}

// Runs on every tick while anybody is served, waits or is ignored, and on
// any other SIGALRM: every decision rests on the clock, so a tick that
// comes early only makes the server look early.
void watch_senders()
{
	bool silent;

	g_server.ticking = false;
	if (g_server.write_errno)
		return;
	age_waiters(clock_ns());
	forget_gone_ignored();
	if (g_server.owner.pid != k_no_sender && owner_lost(&silent))
		release_owner(silent);
	serve_next_waiter();
	keep_watch();
}
