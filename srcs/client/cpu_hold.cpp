#include "cpu_hold.h"

#include "client.h"
#include "clock.h"
#include "cpu_idle.h"
#include "cpu_rule.h"
#include "cpu_sets.h"
#include "last_cpu.h"
#include "placement.h"
#include "schedstat.h"
#include "server_counts.h"
#include "server_process.h"
#include "user_cpus.h"

#include <sched.h>
#include <unistd.h>

// The reads and the moves of the client's rule of where it runs
// (cpu_rule.h, which decides): the user's set and the CPU it runs on,
// where the server last ran and whether it is held to the client's CPU,
// how long each has run and waited to run (/proc/PID/schedstat), and
// which CPUs were idle (/proc/stat, read only while the rule may use it:
// not while the client spins, nor where the user gave it one CPU).

namespace {

struct s_hold_io {
	t_user_cpus cpus;        // the CPUs the user gave the client, and those it gave itself
	int self_stat;           // /proc/self/schedstat
	int server_where;        // /proc/<server>/stat, which says where it last ran
	bool idle_counted;       // /proc/stat was read at the last look
	long long start_wait_ns; // how long the client waited to run before main, or -1
	bool behind_parent;      // its parent ran on another CPU as it started
	bool machine_room;       // two of the machine's CPUs were free as it started
};
typedef struct s_hold_io t_hold_io;

t_hold_io g_io = {{}, -1, -1, false, -1, false, false};
t_cpu_state g_rule = cpu_start();

// Whether the server is held to the one CPU the client holds.
bool server_with(int held)
{
	return held >= 0 && held_cpu(g_client.srv_pid) == held;
}

// Whether the client's parent runs, or waits to run, on another CPU than
// the client.
bool parent_runs_elsewhere()
{
	pid_t parent = getppid();
	char state = 0;

	if (parent <= 1)
		return false;
	int fd = last_cpu_open(parent);
	int cpu = last_cpu_read(fd, &state);
	if (fd >= 0)
		close(fd);
	return state == 'R' && cpu >= 0 && cpu != sched_getcpu();
}

bool wants_idle(e_where where)
{
	return where != WHERE_SPIN && where != WHERE_PROBE && where != WHERE_USER_ONE;
}

// The machine now; false when the client's own set cannot be read.
bool read_sample(long long now, t_cpu_sample *in)
{
	int got = read_user_cpus(&g_io.cpus);

	if (got < 0)
		return false;
	*in = {};
	in->now_ms = now;
	in->new_set = got > 0;
	in->set = g_io.cpus.own;
	in->set_count = CPU_COUNT(&in->set);
	in->here = sched_getcpu();
	in->server_cpu = last_cpu_read(g_io.server_where);
	in->server_with = server_with(g_rule.held);
	bool self = schedstat_read(g_io.self_stat, &in->self_ran_ns, &in->self_waited_ns);
	in->counts_ok = self && server_counts(&in->server_ran_ns, &in->server_waited_ns);
	in->start_wait_ns = g_io.start_wait_ns;
	in->behind_parent = g_io.behind_parent;
	in->machine_room = g_io.machine_room;
	in->answers = g_client.acks;
	bool counted = g_io.idle_counted;
	g_io.idle_counted = self && wants_idle(g_rule.where);
	if (!g_io.idle_counted)
		return true;
	// A window that began before the client spun holds the pair's own
	// time on those CPUs: a fresh one begins now.
	if (!counted)
		idle_cpus_from(now, in->self_ran_ns);
	else
		in->idle_known =
		        idle_cpus(&in->set, now, k_idle_window_ms, in->self_ran_ns, &in->idle);
	return true;
}

void apply(t_cpu_action a)
{
	cpu_set_t one;

	CPU_ZERO(&one);
	if (a.cpu >= 0)
		CPU_SET(a.cpu, &one);
	bool done = true;
	if (a.act == ACT_HOLD)
		done = give_cpus(&g_io.cpus, &one);
	else if (a.act == ACT_MOVE)
		done = give_cpus(&g_io.cpus, &one) && give_cpus(&g_io.cpus, &g_io.cpus.own);
	else if (a.act == ACT_RELEASE)
		done = give_cpus(&g_io.cpus, &g_io.cpus.own);
	if (!done)
		cpu_act_failed(&g_rule);
}

} // namespace

// Before the turn: the counts are opened, a window on the idle CPUs
// begins, and the client's own wait to run so far is the sign of its
// start. Nothing is held: a move now would make the client wait to run
// on a CPU that may be busy, for a turn that may come at once.
void prepare_cpu_hold()
{
	long long ran = 0, waited = 0;

	g_io.self_stat = schedstat_open(0);
	// Where /proc shows the server under no PID of its, nothing of it
	// is read.
	pid_t shown = server_proc_pid();
	g_io.server_where = shown > 0 ? last_cpu_open(shown) : -1;
	if (read_user_cpus(&g_io.cpus) < 0 || !schedstat_read(g_io.self_stat, &ran, &waited))
		return;
	g_io.start_wait_ns = waited;
	if (waited >= k_start_wait_us * k_ns_per_us)
		g_io.behind_parent = parent_runs_elsewhere();
	g_io.idle_counted = true;
	idle_cpus_from(now_ms(), ran);
	g_io.machine_room = machine_has_room();
}

void hold_cpu(long long now, long long ahead_spun_ms)
{
	t_cpu_sample in;

	if (g_io.self_stat < 0 || !read_sample(now, &in))
		return;
	in.ahead_spun_ms = ahead_spun_ms;
	apply(cpu_turn(&g_rule, &in));
}

void check_cpu(long long now)
{
	t_cpu_sample in;

	if (g_io.self_stat < 0 || !cpu_look_due(&g_rule, now, g_client.acks))
		return;
	if (!read_sample(now, &in))
		return;
	apply(cpu_look(&g_rule, &in));
}

bool spinning()
{
	return g_rule.where == WHERE_SPIN;
}
