#include "lost_answer.h"

#include "clock.h"
#include "proc_status.h"
#include "protocol.h"
#include "server_counts.h"

#include <csignal>

// The server answers each bit it takes before it waits for the next. So
// if no answer waits at this client once the server has taken every bit
// that reached it, the bit or its answer was lost to another process's
// signal (protocol.h); waiting longer would bring neither.
//
// The server has taken every bit that reached it when it sleeps in its
// wait for signals with none pending, seen so before and after that. A
// server that other processes' signals keep awake, or that a busy
// machine keeps waiting to run, is seldom seen so; but it has taken
// whatever was pending at a look once it has run on for k_lost_run_ns
// since: it takes its signals one after another and does little else,
// and answers a bit within microseconds of taking it. The count of its
// run time may lag by a tick of the kernel (10 ms at most) while it
// runs, which the bound takes in; and a server that sleeps elsewhere
// than in its wait (a write to a slow reader) has not yet answered, and
// is waited for. Where /proc cannot tell, nothing is known.

namespace {

// A millisecond of the server's own run, far more than it spends between
// two signals it takes, and the longest tick (a kernel of 100 Hz) by
// which its count may lag.
constexpr long long k_lost_run_ns = 11 * k_ns_per_ms;

// The look that first found the answer to this send of the bit late.
struct s_late {
	long acks;        // the answers taken then
	int resent;       // the times the bit had gone again then
	long long ran_ns; // the server's run time then, or -1
};
typedef struct s_late t_late;

t_late g_late = {-1, 0, -1};

bool no_answer_here()
{
	sigset_t here;

	return sigpending(&here) == 0 && sigismember(&here, k_sig_ack) == 0;
}

bool sleeps_with_nothing_pending(pid_t server)
{
	static const int bits[] = {k_sig_one, k_sig_zero};
	t_status st;

	return sleeps_taking_signals(server) && read_status(server, &st) == 0 &&
	       status_pending(&st, bits, 2) == 0 && sleeps_taking_signals(server);
}

// Whether the server has run on long enough since the answer was first
// found late to have taken what was pending then, and does not sleep
// elsewhere than in its wait now.
bool ran_on_since_late(pid_t server, long acks, int resent)
{
	long long ran = 0, waited = 0;

	if (!server_counts(&ran, &waited))
		return false;
	if (g_late.acks != acks || g_late.resent != resent || g_late.ran_ns < 0) {
		g_late = {acks, resent, ran};
		return false;
	}
	return ran - g_late.ran_ns >= k_lost_run_ns && !sleeps_elsewhere(server);
}

} // namespace

bool kind_pending(pid_t server, int sig)
{
	t_status st;

	return read_status(server, &st) == 0 && status_pending(&st, &sig, 1) == 1;
}

bool answer_lost(pid_t server, long acks, int resent)
{
	if (sleeps_with_nothing_pending(server))
		return no_answer_here();
	return ran_on_since_late(server, acks, resent) && no_answer_here();
}
