#include "report.h"

#include "bounds.h"
#include "client.h"
#include "clock.h"
#include "how_far.h"
#include "protocol.h"
#include "report_line.h"

#include <climits>
#include <cstring>
#include <unistd.h>

// Every failure is one line on standard error that starts with the
// program's name, says what failed, and ends in exit status 1
// (report_line.h).

namespace {

// A bound as the user reads it: whole seconds in s, else milliseconds.
struct s_duration {
	long amount;
	const char *unit;
};
typedef struct s_duration t_duration;

t_duration shown(long ms)
{
	if (ms % k_ms_per_s == 0)
		return {ms / k_ms_per_s, "s"};
	return {ms, "ms"};
}

const char *signal_name(int sig)
{
	return sig == k_sig_one ? "SIGUSR1" : "SIGUSR2";
}

// An argument is shown as typed, but a byte that a terminal would act on
// is shown as '?'.
void put_shown(t_line *line, const char *s)
{
	for (; *s; s++)
		line_printf(line, "%c", (*s >= ' ' && *s <= '~') ? *s : '?');
}

void put_how_far(t_line *line)
{
	t_how_far got = how_far();

	line_printf(line, " (%ld of %ld bytes, %ld of %ld bits acknowledged)", got.bytes_done,
	            got.bytes, got.bits_done, got.bits);
}

// A client that went without a lock says why, as that may be why it
// failed: another sender's first bit may have met its own.
void put_no_lock(t_line *line, const t_turn *turn)
{
	if (turn->why_none)
		line_printf(line, "; it took no turn: %s %s", turn->dir, turn->why_none);
	else if (turn->no_ticket_errno != 0)
		line_printf(line, "; it took no turn: cannot make its ticket %s/%s: %s", turn->dir,
		            turn->ticket.name, strerror(turn->no_ticket_errno));
}

// The bit that the server took as another process's signal, or whose
// answer this client took as one: a SIGUSR1 of another process's that
// came since the bit was sent is the answer's; otherwise the bit's.
void put_lost(t_line *line, pid_t pid)
{
	t_how_far got = how_far();
	long bit = got.bits_done + 1;

	if (g_client.stray_at == g_client.acks) {
		line_printf(line, "client: the answer to bit %ld of %ld was lost: a SIGUSR1 from ",
		            bit, got.bits);
		if (g_client.stray_pid > 0)
			line_printf(line, "process %d", static_cast<int>(g_client.stray_pid));
		else
			line_printf(line, "another process");
		line_printf(line, " reached this client with it");
		return;
	}
	int sig = signal_of_bit();
	line_printf(line,
	            "client: bit %ld of %ld was lost: a %s from another process reached server "
	            "%d with it",
	            bit, got.bits, signal_name(sig), static_cast<int>(pid));
}

} // namespace

int report_bad_pid(const char *arg)
{
	t_line line = {};

	line_printf(&line, "client: invalid server PID \"");
	put_shown(&line, arg);
	line_printf(&line, "\": expected a number from 1 to %d", INT_MAX);
	return line_end(&line);
}

int report_cannot_block(int err)
{
	return fail_line("client: cannot block its signals: %s", strerror(err));
}

int report_own_pid(pid_t pid)
{
	return fail_line("client: %d is this client's own PID, not a server's",
	                 static_cast<int>(pid));
}

int report_high_byte(const char *msg, long index)
{
	return fail_line("client: byte %ld of the message is 0x%02x: only seven-bit ASCII text can "
	                 "be sent",
	                 index + 1, static_cast<unsigned char>(msg[index]));
}

int report_cannot_signal(pid_t pid, int err)
{
	return fail_line("client: cannot signal server %d: %s", static_cast<int>(pid),
	                 strerror(err));
}

int report_cannot_watch(pid_t pid, int err)
{
	return fail_line("client: cannot open a descriptor of server %d: %s; nothing sent",
	                 static_cast<int>(pid), strerror(err));
}

int report_cannot_read(const char *path, int err)
{
	return fail_line("client: cannot read %s: %s; nothing sent", path, strerror(err));
}

int report_cannot_answer(pid_t pid, long server_uid, long our_uid)
{
	return fail_line(
	        "client: server %d runs as user %ld and cannot answer user %ld; nothing sent",
	        static_cast<int>(pid), server_uid, our_uid);
}

int report_not_a_server(pid_t pid, int sig)
{
	return fail_line("client: process %d is not a server: it ignores %s; nothing sent",
	                 static_cast<int>(pid), signal_name(sig));
}

int report_would_end(pid_t pid, int sig)
{
	return fail_line("client: process %d is not a server: %s would end it; nothing sent",
	                 static_cast<int>(pid), signal_name(sig));
}

int report_shell(pid_t pid, const char *shell)
{
	return fail_line("client: process %d is not a server: it is a shell (%s); nothing sent",
	                 static_cast<int>(pid), shell);
}

int report_ancestor(pid_t pid)
{
	if (pid == getppid())
		return fail_line("client: process %d is not a server: it is this client's parent; "
		                 "nothing sent",
		                 static_cast<int>(pid));
	return fail_line("client: process %d is not a server: it started this client's parent, "
	                 "or one of the processes that did; nothing sent",
	                 static_cast<int>(pid));
}

int report_turn(e_turn got, pid_t pid, const t_turn *turn)
{
	int server = static_cast<int>(pid);
	t_duration pass = shown(k_pass_after_ms);
	t_duration first = shown(k_first_ack_ms);

	if (got == TURN_PASSED)
		return fail_line(
		        "client: lost its turn at server %d: it was stopped for more than %ld "
		        "%s while it waited",
		        server, pass.amount, pass.unit);
	if (got == TURN_ERROR)
		return fail_line("client: no turn at server %d, nothing sent: %s %s: %s", server,
		                 turn->err_what, turn->err_path, strerror(turn->err));
	if (got == TURN_BUSY && turn && turn->held_ended)
		return fail_line(
		        "client: server %d did not let go of a process that has ended within %ld "
		        "%s (stopped, or not a server); this client may have its PID, so nothing "
		        "sent",
		        server, first.amount, first.unit);
	if (got == TURN_BUSY && turn && turn->pid_untold)
		return fail_line(
		        "client: a client ahead that was killed had this client's PID, and "
		        "this client cannot see whether server %d still takes the PID for "
		        "that one's; nothing sent: run it again",
		        server);
	if (got == TURN_BUSY && turn && !turn->waited)
		return fail_line(
		        "client: server %d kept a signal pending for %ld %s (stopped, or not "
		        "taking signals); nothing sent",
		        server, first.amount, first.unit);
	if (got == TURN_BUSY)
		return fail_line("client: server %d is busy: other clients kept it for %ld %s",
		                 server, first.amount, first.unit);
	return fail_line("client: server %d is gone", server);
}

int report_wait(e_wait outcome, pid_t pid, const t_turn *turn, const t_away *away)
{
	t_line line = {};
	int server = static_cast<int>(pid);

	if (outcome == WAIT_KILL_FAILED) {
		line_printf(&line, "client: cannot send %s to server %d: %s",
		            signal_name(g_client.kill_sig), server, strerror(g_client.kill_errno));
	} else if (outcome == WAIT_SERVER_GONE && g_client.acks == 0 && g_client.kill_errno == 0) {
		// It was there when the first bit went, and ended at once:
		// the default action of SIGUSR1 or SIGUSR2.
		line_printf(&line, "client: process %d ended at the first bit: it was not a server",
		            server);
	} else if ((outcome == WAIT_NO_ACK || outcome == WAIT_LOST) &&
	           away->most_ms >= k_silence_ms) {
		// The server let go of it as a silent sender, and ignores it.
		t_duration silence = shown(k_silence_ms);
		line_printf(
		        &line,
		        "client: this client %s for %ld s mid-message, and server %d lets go of a "
		        "sender silent for %ld %s",
		        away->continued ? "was stopped" : "could not run",
		        static_cast<long>(away->most_ms / k_ms_per_s), server, silence.amount,
		        silence.unit);
	} else if (outcome == WAIT_LOST) {
		put_lost(&line, pid);
	} else if (outcome == WAIT_SERVER_GONE) {
		line_printf(&line, "client: server %d is gone", server);
	} else if (outcome == WAIT_NO_FIRST_ACK) {
		t_duration first = shown(k_first_ack_ms);
		line_printf(&line,
		            "client: server %d did not answer within %ld %s (busy with another "
		            "sender, or not a server)",
		            server, first.amount, first.unit);
	} else {
		t_duration bit = shown(k_bit_ack_ms);
		line_printf(&line, "client: server %d stopped answering for %ld %s", server,
		            bit.amount, bit.unit);
	}
	put_how_far(&line);
	// A loss that no look saw (protocol.h).
	if (outcome == WAIT_NO_ACK && away->most_ms < k_silence_ms)
		line_printf(&line,
		            "; a signal from another process, to the server or to this client, "
		            "may have merged with a bit or its answer");
	put_no_lock(&line, turn);
	return line_end(&line);
}
