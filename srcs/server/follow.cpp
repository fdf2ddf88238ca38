#include "follow.h"

#include "clock.h"
#include "cpu_sets.h"
#include "follow_rule.h"
#include "ownership.h"
#include "schedstat.h"
#include "user_cpus.h"

#include <sched.h>

// The reads and the moves of the server's rule of where it runs
// (follow_rule.h, which decides): its own set, which it reads again at
// each look and before it goes back to it, the one CPU its sender is held
// to, and how long it has waited to run (/proc/self/schedstat).

namespace {

t_user_cpus g_cpus;   // the CPUs the server may use, and those it gave itself
bool g_known;         // they have been read
int g_schedstat = -1; // /proc/self/schedstat
t_follow_state g_rule = follow_start();

// Nanoseconds spent waiting to run so far, or -1.
long long run_queue_wait_ns()
{
	long long ran = 0, waited = 0;

	if (g_schedstat < 0)
		g_schedstat = schedstat_open(0);
	return schedstat_read(g_schedstat, &ran, &waited) ? waited : -1;
}

// Back to its own set, unless somebody gave it a new one meanwhile.
void go_home()
{
	g_rule.where = FOLLOW_HOME;
	g_rule.with = -1;
	if (!holds_fewer_cpus(&g_cpus) || read_user_cpus(&g_cpus) < 0)
		return;
	if (holds_fewer_cpus(&g_cpus))
		give_cpus(&g_cpus, &g_cpus.own);
}

void look(pid_t owner, long long now)
{
	t_follow_sample in = {};
	int got = read_user_cpus(&g_cpus);

	if (got < 0)
		return;
	g_known = true;
	in.now_ns = now;
	in.owner = owner;
	in.new_set = got > 0;
	in.set = g_cpus.own;
	in.sender_cpu = held_cpu(owner);
	in.waited_ns = run_queue_wait_ns();
	cpu_set_t want;
	follow_look(&g_rule, &in, &want);
	if (!CPU_EQUAL(&want, &g_cpus.applied) && !give_cpus(&g_cpus, &want))
		follow_refused(&g_rule);
}

} // namespace

void follow_sender()
{
	pid_t owner = served_sender()->pid;

	if (owner == k_no_sender) {
		if (g_known)
			go_home();
		g_rule.looked_at = k_no_sender;
		return;
	}
	long long now = clock_ns();
	if (follow_due(&g_rule, owner, now))
		look(owner, now);
}

bool following()
{
	return g_rule.where == FOLLOW_WITH;
}

bool apart_from_sender()
{
	return g_rule.where == FOLLOW_APART;
}
