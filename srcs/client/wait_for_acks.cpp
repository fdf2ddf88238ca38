#include "bounds.h"
#include "client.h"
#include "protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Once main gives up, a late acknowledgement must not make the handler
// send one more bit. The last one may have come just before: then the
// transfer is complete after all.
e_wait give_up(t_progress *progress, e_wait why)
{
	sigset_t ack;

	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	sigprocmask(SIG_BLOCK, &ack, nullptr);
	progress_end(progress);
	return g_client.done ? WAIT_DONE : why;
}

} // namespace

// main's wait: a poll of done without sleeping, as the acknowledgements
// set the pace and the handler sends every bit. Every few thousand turns
// it reads the clock (through the vDSO, no system call): to give up on a
// server that stays silent, to look whether a silent server still exists,
// and to draw the progress line. It makes one system call every
// k_beat_ms, to show the clients behind it that it is alive, and none per
// bit.
e_wait wait_for_acks(const t_watch *watch, const t_turn *turn, long long deadline_ms)
{
	t_progress progress;
	long long now = now_ms();
	long long last_ack = now;
	long long next_look = now + k_alive_check_ms;
	long long next_beat = now + k_beat_ms;
	sig_atomic_t seen = 0;
	unsigned turns = 0;

	progress_start(&progress, now, static_cast<long>(strlen(g_client.text)));
	while (!g_client.done && !g_client.kill_errno) {
		if (++turns % 4096 != 0)
			continue;
		now = now_ms();
		// The beat goes on whether or not answers come: a client is
		// passed only when it is itself stopped or gone.
		if (now >= next_beat) {
			keep_turn(turn, now);
			next_beat = now + k_beat_ms;
		}
		if (g_client.acks != seen) {
			seen = g_client.acks;
			last_ack = now;
			next_look = now + k_alive_check_ms;
		} else if (now >= next_look) {
			if (server_gone(watch, 0))
				return give_up(&progress, WAIT_SERVER_GONE);
			next_look = now + k_alive_check_ms;
		}
		if (seen == 0 ? now >= deadline_ms : now - last_ack >= k_bit_ack_ms)
			return give_up(&progress, seen == 0 ? WAIT_NO_FIRST_ACK : WAIT_NO_ACK);
		progress_update(&progress, now, seen);
	}
	progress_end(&progress);
	if (g_client.done)
		return WAIT_DONE;
	// A server that ended between two bits makes the next kill fail.
	return g_client.kill_errno == ESRCH ? WAIT_SERVER_GONE : WAIT_KILL_FAILED;
}
