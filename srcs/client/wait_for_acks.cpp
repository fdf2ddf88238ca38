#include "wait_for_acks.h"

#include "alarm.h"
#include "bounds.h"
#include "client.h"
#include "client_signal_wait.h"
#include "clock.h"
#include "cpu_hold.h"
#include "interrupt.h"
#include "lost_answer.h"
#include "progress.h"
#include "protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>

// main's loop while the message travels. What it does besides taking the
// answers costs no system call per bit: the clock is read through the
// vDSO, the beat on the ticket comes every k_beat_ms, and the timer wakes
// main now and then, rather than a timeout on each wait, which would arm
// and cancel a timer in the kernel on every bit. A long time between two
// looks is time the client itself did not run (stopped, or another
// process had its CPU): the failure line says so.

namespace {

// A bit lost at the server (protocol.h) was neither taken nor answered
// there, and can go again, as any bit goes after the answer before it.
// Not where a SIGUSR1 of another process came here since the last answer,
// which may have swallowed the answer to a bit the server took; nor where
// the server may have let go of this client as a silent sender: it does
// so once its last answer is k_silence_ms old by its clock, which is
// never sooner than by ours, and ignores it from then on; a bit that goes
// just before is dropped there, and the client fails as it would have.
// At most k_resends_max times a bit: more is no chance merger but a flood
// of signals, or a process that takes bits and never answers.
bool may_send_again(long long since_answer_ms, const t_away *away, int resent)
{
	return resent < k_resends_max && g_client.stray_at != g_client.acks &&
	       since_answer_ms < k_silence_ms && away->most_ms < k_silence_ms / 2;
}

} // namespace

e_wait wait_for_acks(const t_turn *turn, long long deadline_ms, t_away *away)
{
	t_progress progress;
	long long now = now_ms();
	long long looked = now;
	long long last_ack = now;
	long long next_look = now + k_alive_check_ms;
	long long next_beat = now + k_beat_ms;
	long seen = 0;
	int resent = 0;    // times the bit now waiting for its answer went again
	bool due = false;  // that bit is lost, and goes again once it can
	bool late = false; // the answer is late, and the alarm comes sooner
	long every_ms = 0; // the alarm's period while answers come
	e_wait outcome = WAIT_DONE;

	*away = {0, false};
	progress_start(&progress, now);
	every_ms = progress.on ? k_progress_every_ms : k_alive_check_ms;
	hold_cpu(now, turn->ahead_spun_ms);
	set_alarm(every_ms);
	kill(g_client.self_pid, k_sig_ack);
	while (!g_client.done && !g_client.kill_errno) {
		siginfo_t info;
		int sig = take_signal(&info);
		if (sig == k_sig_ack)
			send_message(sig, &info, nullptr);
		else if (sig == SIGCONT)
			away->continued = true;
		else
			end_if_interrupt(sig, turn);
		if (g_client.done)
			break;
		now = now_ms();
		if (now - looked > away->most_ms)
			away->most_ms = now - looked;
		looked = now;
		if (g_client.acks != seen) {
			seen = g_client.acks;
			last_ack = now;
			next_look = now + k_alive_check_ms;
			resent = 0;
			due = false;
			if (late)
				set_alarm(every_ms);
			late = false;
		} else {
			if (now >= next_look) {
				if (server_gone()) {
					outcome = WAIT_SERVER_GONE;
					break;
				}
				next_look = now + k_alive_check_ms;
			}
			// Before the first answer the server may be serving another
			// sender; after it, it answers each bit it takes at once.
			if (seen > 0 && now - last_ack >= k_lost_look_ms) {
				// Looked at every k_lost_look_ms while the answer is
				// late, not at the alarm's pace.
				if (!late)
					set_alarm(k_lost_look_ms);
				late = true;
				if (!due && answer_lost(server_proc_pid(), g_client.acks, resent)) {
					if (!may_send_again(now - last_ack, away, resent)) {
						outcome = WAIT_LOST;
						break;
					}
					due = true;
				}
				// Not while another process's signal of its kind waits
				// at the server, which it would be lost to as well.
				if (due && !kind_pending(server_proc_pid(), signal_of_bit())) {
					send_again();
					resent++;
					due = false;
				}
			}
		}
		// The beat goes on whether or not answers come: a client is
		// passed only when it is itself stopped or gone.
		if (now >= next_beat) {
			keep_turn(turn, now);
			next_beat = now + k_beat_ms;
		}
		check_cpu(now);
		if (seen == 0 ? now >= deadline_ms : now - last_ack >= k_bit_ack_ms) {
			outcome = seen == 0 ? WAIT_NO_FIRST_ACK : WAIT_NO_ACK;
			break;
		}
		progress_update(&progress, now);
	}
	set_alarm(0);
	progress_end();
	if (g_client.done)
		return WAIT_DONE;
	if (outcome != WAIT_DONE)
		return outcome;
	// A server that ended between two bits makes the next kill fail.
	return g_client.kill_errno == ESRCH ? WAIT_SERVER_GONE : WAIT_KILL_FAILED;
}
