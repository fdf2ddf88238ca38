#include "bounds.h"
#include "client.h"
#include "protocol.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#include <cstring>

// main's wait while the handler sends every bit: between two looks at
// the clock it waits for the next acknowledgement, and at each look it
// gives up on a server that stays silent, looks whether a silent server
// still exists, shows the clients behind it that it is alive (one system
// call every k_beat_ms, never one per bit), looks at the CPU it holds
// and draws the progress line. Clock reads go through the vDSO, without
// a system call.
//
// A client that holds a CPU sleeps for each acknowledgement in
// sigsuspend, with SIGUSR1 let in only there: per bit, one system call
// to wait. Elsewhere it spins on the handler's counters, which without a
// shared CPU is the faster wait (the benchmark measures both).

namespace {

#if ZN_CLIENT_SLEEPS

sigset_t acks_in; // main's mask with SIGUSR1 and SIGALRM let in

// The timer wakes main now and then, rather than a timeout on each
// sleep, which would arm and cancel a timer in the kernel on every bit.
void begin_wait(const t_progress *progress)
{
	sigset_t ours;

	catch_alarm();
	sigemptyset(&ours);
	sigaddset(&ours, SIGUSR1);
	sigaddset(&ours, SIGALRM);
	sigprocmask(SIG_BLOCK, &ours, &acks_in);
	sigdelset(&acks_in, SIGUSR1);
	sigdelset(&acks_in, SIGALRM);
	set_alarm(progress->on ? k_progress_every_ms : k_alive_check_ms);
}

void end_wait()
{
	set_alarm(0);
}

// Until an acknowledgement has been taken or the timer has rung.
void await_ack()
{
	sigsuspend(&acks_in);
}

#else

void begin_wait(const t_progress *progress)
{
	(void)progress;
}

void end_wait()
{
}

// Until an acknowledgement has been taken, or the time of a redraw of
// the progress line has passed.
void await_ack()
{
	sig_atomic_t seen = g_client.acks;
	long long until = now_ms() + k_progress_every_ms;

	for (unsigned turns = 1;; turns++) {
		if (g_client.acks != seen || g_client.done || g_client.kill_errno)
			return;
		if (turns % 4096 == 0 && now_ms() >= until)
			return;
	}
}

#endif

// Once main gives up, a late acknowledgement must not make the handler
// send one more bit. The last one may have come just before: then the
// transfer is complete after all.
e_wait give_up(t_progress *progress, e_wait why)
{
	sigset_t ack;

	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	sigprocmask(SIG_BLOCK, &ack, nullptr);
	end_wait();
	progress_end(progress);
	return g_client.done ? WAIT_DONE : why;
}

} // namespace

e_wait wait_for_acks(const t_watch *watch, const t_turn *turn, long long deadline_ms)
{
	t_progress progress;
	long long now = now_ms();
	long long last_ack = now;
	long long next_look = now + k_alive_check_ms;
	long long next_beat = now + k_beat_ms;
	sig_atomic_t seen = 0;

	progress_start(&progress, now, static_cast<long>(strlen(g_client.text)));
	hold_cpu(now);
	begin_wait(&progress);
	kill(g_client.self_pid, SIGUSR1);
	while (!g_client.done && !g_client.kill_errno) {
		await_ack();
		now = now_ms();
		if (g_client.done)
			break;
		if (g_client.acks != seen) {
			seen = g_client.acks;
			last_ack = now;
			next_look = now + k_alive_check_ms;
		} else if (now >= next_look) {
			if (server_gone(watch, 0))
				return give_up(&progress, WAIT_SERVER_GONE);
			next_look = now + k_alive_check_ms;
		}
		// The beat goes on whether or not answers come: a client is
		// passed only when it is itself stopped or gone.
		if (now >= next_beat) {
			keep_turn(turn, now);
			next_beat = now + k_beat_ms;
		}
		check_cpu(now);
		if (seen == 0 ? now >= deadline_ms : now - last_ack >= k_bit_ack_ms)
			return give_up(&progress, seen == 0 ? WAIT_NO_FIRST_ACK : WAIT_NO_ACK);
		progress_update(&progress, now, seen);
	}
	end_wait();
	progress_end(&progress);
	if (g_client.done)
		return WAIT_DONE;
	// A server that ended between two bits makes the next kill fail.
	return g_client.kill_errno == ESRCH ? WAIT_SERVER_GONE : WAIT_KILL_FAILED;
}
