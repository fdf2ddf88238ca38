#include "report.h"

#include "bounds.h"
#include "client.h"
#include "protocol.h"
#include "report_line.h"

#include <climits>
#include <cstring>
#include <unistd.h>

// Every failure is one line on standard error that starts with the
// program's name, says what failed, and ends in exit status 1
// (report_line.h).

namespace {

constexpr long k_ms_per_s = 1000;

t_line g_line;

void put_char(char c)
{
	line_put_char(&g_line, c);
}

void put(const char *s)
{
	line_put(&g_line, s);
}

void put_nbr(long n)
{
	line_put_number(&g_line, n);
}

// An argument is shown as typed, but a byte that a terminal would act on
// is shown as '?'.
void put_shown(const char *s)
{
	for (; *s; s++)
		put_char((*s >= ' ' && *s <= '~') ? *s : '?');
}

void put_duration(long ms)
{
	put_nbr(ms % k_ms_per_s == 0 ? ms / k_ms_per_s : ms);
	put(ms % k_ms_per_s == 0 ? " s" : " ms");
}

void put_signal(int sig)
{
	put(sig == k_sig_one ? "SIGUSR1" : "SIGUSR2");
}

// How far the message got, in the bytes the server has written (each
// byte whose last bit was acknowledged) and in bits, the terminator's
// included.
void put_bits_acked()
{
	long bytes = static_cast<long>(strlen(g_client.text));
	long total = (bytes + 1) * static_cast<long>(k_bits_per_char);
	long arrived = g_client.acks / static_cast<long>(k_bits_per_char);
	put(" (");
	put_nbr(arrived < bytes ? arrived : bytes);
	put(" of ");
	put_nbr(bytes);
	put(" bytes, ");
	put_nbr(g_client.acks);
	put(" of ");
	put_nbr(total);
	put(" bits acknowledged)");
}

int end_line()
{
	return line_end(&g_line);
}

} // namespace

int report_bad_pid(const char *arg)
{
	put("client: invalid server PID \"");
	put_shown(arg);
	put("\": expected a number from 1 to ");
	put_nbr(INT_MAX);
	return end_line();
}

int report_cannot_block(int err)
{
	put("client: cannot block its signals: ");
	put(strerror(err));
	return end_line();
}

int report_own_pid(pid_t pid)
{
	put("client: ");
	put_nbr(static_cast<long>(pid));
	put(" is this client's own PID, not a server's");
	return end_line();
}

int report_high_byte(const char *msg, long index)
{
	static const char hex[] = "0123456789abcdef";
	unsigned char byte = static_cast<unsigned char>(msg[index]);

	put("client: byte ");
	put_nbr(index + 1);
	put(" of the message is 0x");
	put_char(hex[byte >> 4]);
	put_char(hex[byte & 15]);
	put(": only seven-bit ASCII text can be sent");
	return end_line();
}

int report_cannot_signal(pid_t pid, int err)
{
	put("client: cannot signal server ");
	put_nbr(static_cast<long>(pid));
	put(": ");
	put(strerror(err));
	return end_line();
}

int report_cannot_watch(pid_t pid, int err)
{
	put("client: cannot open a descriptor of server ");
	put_nbr(static_cast<long>(pid));
	put(": ");
	put(strerror(err));
	put("; nothing sent");
	return end_line();
}

int report_cannot_read(const char *path, int err)
{
	put("client: cannot read ");
	put(path);
	put(": ");
	put(strerror(err));
	put("; nothing sent");
	return end_line();
}

int report_cannot_answer(pid_t pid, long server_uid, long our_uid)
{
	put("client: server ");
	put_nbr(static_cast<long>(pid));
	put(" runs as user ");
	put_nbr(server_uid);
	put(" and cannot answer user ");
	put_nbr(our_uid);
	put("; nothing sent");
	return end_line();
}

int report_not_a_server(pid_t pid, int sig)
{
	put("client: process ");
	put_nbr(static_cast<long>(pid));
	put(" is not a server: it ignores ");
	put_signal(sig);
	put("; nothing sent");
	return end_line();
}

int report_would_end(pid_t pid, int sig)
{
	put("client: process ");
	put_nbr(static_cast<long>(pid));
	put(" is not a server: ");
	put_signal(sig);
	put(" would end it; nothing sent");
	return end_line();
}

int report_turn(e_turn got, pid_t pid, const t_turn *turn)
{
	if (got == TURN_PASSED) {
		put("client: lost its turn at server ");
		put_nbr(static_cast<long>(pid));
		put(": it was stopped for more than ");
		put_duration(k_pass_after_ms);
		put(" while it waited");
		return end_line();
	}
	if (got == TURN_ERROR) {
		put("client: no turn at server ");
		put_nbr(static_cast<long>(pid));
		put(", nothing sent: ");
		put(turn->err_what);
		put(" ");
		put(turn->err_path);
		put(": ");
		put(strerror(turn->err));
		return end_line();
	}
	put("client: server ");
	put_nbr(static_cast<long>(pid));
	if (got == TURN_BUSY && turn && !turn->waited) {
		put(" kept a signal pending for ");
		put_duration(k_first_ack_ms);
		put(" (stopped, or not taking signals); nothing sent");
	} else if (got == TURN_BUSY) {
		put(" is busy: other clients kept it for ");
		put_duration(k_first_ack_ms);
	} else
		put(" is gone");
	return end_line();
}

namespace {

// A client that went without a lock says why, as that may be why it
// failed: another sender's first bit may have met its own.
void put_no_lock(const t_turn *turn)
{
	if (turn->why_none) {
		put("; it took no turn: ");
		put(turn->dir);
		put(" ");
		put(turn->why_none);
	} else if (turn->no_ticket_errno != 0) {
		put("; it took no turn: cannot make its ticket ");
		put(turn->dir);
		put("/");
		put(turn->name);
		put(": ");
		put(strerror(turn->no_ticket_errno));
	}
}

// The bit that the server took as another process's signal, or whose
// answer this client took as one: a SIGUSR1 of another process's that
// came since the bit was sent is the answer's; otherwise the bit's.
void put_lost(pid_t pid)
{
	long bit = g_client.acks + 1;
	long total =
	        (static_cast<long>(strlen(g_client.text)) + 1) * static_cast<long>(k_bits_per_char);

	if (g_client.stray_at == g_client.acks) {
		put("client: the answer to bit ");
		put_nbr(bit);
		put(" of ");
		put_nbr(total);
		put(" was lost: a SIGUSR1 from ");
		if (g_client.stray_pid > 0) {
			put("process ");
			put_nbr(static_cast<long>(g_client.stray_pid));
		} else
			put("another process");
		put(" reached this client with it");
		return;
	}
	put("client: bit ");
	put_nbr(bit);
	put(" of ");
	put_nbr(total);
	put(" was lost: a ");
	put_signal((g_client.text[g_client.count_char] & g_client.mask) ? k_sig_one : k_sig_zero);
	put(" from another process reached server ");
	put_nbr(static_cast<long>(pid));
	put(" with it");
}

} // namespace

int report_wait(e_wait outcome, pid_t pid, const t_turn *turn, const t_away *away)
{
	if (outcome == WAIT_KILL_FAILED) {
		put("client: cannot send ");
		put_signal(g_client.kill_sig);
		put(" to server ");
		put_nbr(static_cast<long>(pid));
		put(": ");
		put(strerror(g_client.kill_errno));
		put_bits_acked();
		put_no_lock(turn);
		return end_line();
	}
	if (outcome == WAIT_SERVER_GONE && g_client.acks == 0 && g_client.kill_errno == 0) {
		// It was there when the first bit went, and ended at once:
		// the default action of SIGUSR1 or SIGUSR2.
		put("client: process ");
		put_nbr(static_cast<long>(pid));
		put(" ended at the first bit: it was not a server");
		put_bits_acked();
		put_no_lock(turn);
		return end_line();
	}
	if ((outcome == WAIT_NO_ACK || outcome == WAIT_LOST) && away->most_ms >= k_silence_ms) {
		// The server let go of it as a silent sender, and ignores it.
		put("client: this client ");
		put(away->continued ? "was stopped" : "could not run");
		put(" for ");
		put_nbr(static_cast<long>(away->most_ms / k_ms_per_s));
		put(" s mid-message, and server ");
		put_nbr(static_cast<long>(pid));
		put(" lets go of a sender silent for ");
		put_duration(k_silence_ms);
		put_bits_acked();
		put_no_lock(turn);
		return end_line();
	}
	if (outcome == WAIT_LOST) {
		put_lost(pid);
		put_bits_acked();
		put_no_lock(turn);
		return end_line();
	}
	put("client: server ");
	put_nbr(static_cast<long>(pid));
	if (outcome == WAIT_SERVER_GONE)
		put(" is gone");
	else if (outcome == WAIT_NO_FIRST_ACK) {
		put(" did not answer within ");
		put_duration(k_first_ack_ms);
		put(" (busy with another sender, or not a server)");
	} else {
		put(" stopped answering for ");
		put_duration(k_bit_ack_ms);
	}
	put_bits_acked();
	// A signal of another process's that comes as a bit or its answer is
	// pending merges with it, and the kernel delivers one: at the server,
	// a SIGUSR1 or SIGUSR2 as our bit of that kind; here, a SIGUSR1 as the
	// answer.
	if (outcome == WAIT_NO_ACK)
		put("; a signal from another process, to the server or to this client, may have "
		    "merged with a bit or its answer");
	put_no_lock(turn);
	return end_line();
}
