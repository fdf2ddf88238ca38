#include "bounds.h"
#include "libzn.h"
#include "protocol.h"
#include "server.h"

#include <csignal>
#include <ctime>

// One sender at a time. The sender of a message's first bit owns the
// server until its terminator is written; bits of other senders are not
// counted, and the senders are remembered and served in turn. Bits from
// two senders can therefore never mix into one character, and a sender
// that vanishes halfway cannot shift the messages after it.

namespace {

// Returns the finished character, or -1 while it is still incomplete.
int record_bit(int bit)
{
	if (bit)
		g_server.character = static_cast<char>(
		        g_server.character ^ (1 << (k_bits_per_char - 1 - g_server.count_bits)));
	g_server.count_bits++;
	g_server.owner_bits++;
	if (g_server.count_bits < k_bits_per_char)
		return -1;
	int c = static_cast<unsigned char>(g_server.character);
	send_char();
	return c;
}

// A PID of 0 names no single process (the sender is outside our PID
// namespace): it is never acknowledged, and never passed to kill, which
// would signal our own process group.
bool acknowledge(pid_t pid)
{
	return pid == 0 || kill(pid, k_sig_ack) == 0;
}

void begin_message(pid_t pid)
{
	g_server.owner = pid;
	g_server.written = 0;
	g_server.owner_bits = 0;
	g_server.watched_bits = 0;
	g_server.quiet_ms = 0;
}

void end_message()
{
	g_server.owner = k_no_sender;
	g_server.written = 0;
}

// The owner is gone or silent for too long: its partial character is
// dropped, and a zero byte ends what it already wrote, so that the next
// message starts on its own. A silent owner may still wake up in the
// middle of its message; it is ignored from now on until it has gone.
void release_owner(bool silent)
{
	if (silent && g_server.owner > 0)
		ignore_sender(g_server.owner);
	init_message();
	if (g_server.written > 0)
		zn_putchar(k_terminator);
	end_message();
}

bool owner_lost(bool *silent)
{
	*silent = g_server.quiet_ms >= k_silence_ms;
	return *silent || (g_server.owner > 0 && process_gone(g_server.owner));
}

// Hands the free server to the first waiter that still answers. Its
// remembered bit becomes the first bit of its message; one bit never
// finishes a character, so nothing is written here.
void serve_next_waiter()
{
	s_waiter w;

	while (g_server.owner == k_no_sender && next_waiter(&w)) {
		begin_message(w.pid);
		record_bit(w.bit);
		if (!acknowledge(w.pid)) {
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

	if (g_server.owner != k_no_sender) {
		if (!owner_lost(&silent)) {
			remember_waiter(from, bit);
			return false;
		}
		release_owner(silent);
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
	begin_message(from);
	return true;
}

} // namespace

void take_bit(pid_t from, int bit)
{
	if (from != g_server.owner && !admit(from, bit)) {
		keep_watch();
		return;
	}
	int c = record_bit(bit);
	if (c == k_terminator) {
		end_message();
		acknowledge(from);
		serve_next_waiter();
	} else {
		if (c > 0)
			g_server.written++;
		if (!acknowledge(from)) {
			release_owner(false);
			serve_next_waiter();
		}
	}
	keep_watch();
}

// Runs on every tick while anybody is served, waits or is ignored.
void watch_senders()
{
	bool silent;

	g_server.ticking = 0;
	age_senders();
	if (g_server.owner != k_no_sender) {
		if (g_server.owner_bits != g_server.watched_bits) {
			g_server.watched_bits = g_server.owner_bits;
			g_server.quiet_ms = 0;
		} else
			g_server.quiet_ms += k_tick_ms;
		if (owner_lost(&silent))
			release_owner(silent);
	}
	serve_next_waiter();
	keep_watch();
}

// Ends every handler: tells main whether a message is in progress, and
// arms the next tick when there is something to watch. An idle server
// has no timer running and sleeps until the next signal.
void keep_watch()
{
	g_server.serving = g_server.owner != k_no_sender ? 1 : 0;
	if (g_server.ticking)
		return;
	if (g_server.owner == k_no_sender && g_server.n_waiters == 0 && g_server.n_ignored == 0)
		return;
	if (arm_tick(k_tick_ms))
		g_server.ticking = 1;
}
