#include "cpu_hold.h"

#include "client.h"
#include "clock.h"
#include "cpu_idle.h"
#include "last_cpu.h"
#include "placement.h"
#include "schedstat.h"
#include "server_process.h"
#include "user_cpus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A client that sleeps between acknowledgements and a server that
// sleeps between bits trade each signal fastest on one CPU: each signal
// then wakes a process on the CPU that is already awake, and never has
// to bring another CPU out of its idle state, which is dear on a virtual
// machine. So before its first bit the client holds itself to one CPU:
// the one the server last ran on, where the server sleeps with its
// caches warm, if the client may use it, and the one it is on otherwise;
// the server, seeing its sender held to one CPU, follows it there
// (follow.cpp in the server).
//
// A CPU that another process keeps busy is a bad place for both. Alone
// on their CPU, the client and the server between them keep it busy all
// the time; so while the server is with it, the client adds up the time
// both have run (/proc/PID/schedstat) at each look, and lets go of a CPU
// on which they ran for less than k_pair_busy_percent of the time. The
// scheduler then moves it to a freer CPU, which it holds at a later
// look, and the server follows again. A server that does not follow (its
// own CPUs are elsewhere, or it keeps off) leaves the client alone there,
// mostly asleep: it lets go of a CPU on which it waited to run for
// k_self_crowded_percent of the time. Each move waits twice as long as
// the last before the next, so that a client on a machine where every
// CPU is busy soon stays where it is; the CPU it let go of is not held
// again within that wait.
//
// A real-time process that takes the CPU leaves the client only what the
// kernel keeps for others there, a few hundredths of each second, and
// the server, held there too, may leave first, in that same time. So a
// client that waited to run for k_starved_percent of the time since its
// last look lets go, whoever was with it, at its first chance.
//
// The CPUs it may use are the user's (user_cpus.h), which it reads again
// at each look. A client whose set is one CPU is left where it is.
//
// Two CPUs that nothing else wants are faster still: a process that
// keeps looking for its signal takes it at once, where one that sleeps
// must be woken. So when a CPU of its set other than the server's was
// idle over the last look (/proc/stat), the client moves there and
// spins: it keeps looking for each answer, for k_spin_us before it
// sleeps, and the server, whose sender is then held to no single CPU,
// watches for each bit on its own. The move is a hold of that one CPU,
// which the kernel carries out at once, and at once the client's set
// back: a running process stays where it is while its CPU is free.
// While it spins, the client adds up at each look how long it and the
// server waited to run: a wait of k_spin_wanted_percent of the time at
// k_spin_wanted_looks looks in a row means that another process wants
// one of the two CPUs, and the two go back to sharing one, the one that
// is not wanted, and sleep. They spin again only once a CPU is idle
// again, and not before a pause that each fall-back doubles.

namespace {

struct s_hold {
	t_user_cpus cpus;    // the CPUs the user gave the client, and those it gave itself
	int cpu;             // the one it holds, or -1
	int left_cpu;        // the one it last let go of, or -1
	long long next_ms;   // the next look
	long long calm_ms;   // no moving away again before this time
	long long gap_ms;    // the wait before the next move, doubled by each move
	int self_stat;       // /proc/self/schedstat
	int server_stat;     // /proc/<server>/schedstat
	int server_where;    // /proc/<server>/stat, which says where it last ran
	long long ran_ns;    // what was counted at the last look: the time both
	                     // ran, or the client alone waited to run
	long long waited_ns; // and the client's own wait to run
	long long ran_at;    // when that was, in ms; 0: not yet
	bool together;       // the server was with it at the last look
	// While it spins on a CPU of its own, beside the watching server:
	bool spins;
	long long spin_calm_ms;     // no spinning again before this time
	long long spin_pause_ms;    // the pause after the next fall-back
	int wanted_looks;           // looks in a row at which a CPU was wanted
	long long self_waited_ns;   // the client's wait to run at the last look
	long long server_waited_ns; // and the server's
	long long waits_at;         // when that was, in ms; 0: not yet
	long long started_ms;       // when it first looked at the CPUs
};
typedef struct s_hold t_hold;

t_hold g_hold = {{}, -1, -1, 0, 0, 0, -1, -1, -1, 0, 0, 0, false, false, 0, k_spin_pause_first_ms,
                 0,  0,  0,  0, 0};

bool set_cpus(const cpu_set_t *set)
{
	return give_cpus(&g_hold.cpus, set);
}

// The user's set, read again: with a new one, what the client held is
// gone.
bool read_own_cpus()
{
	int got = read_user_cpus(&g_hold.cpus);

	if (got < 0)
		return false;
	if (got > 0) {
		g_hold.cpu = -1;
		g_hold.left_cpu = -1;
		if (CPU_COUNT(&g_hold.cpus.own) < 2)
			g_hold.spins = false;
	}
	return true;
}

// Whether the server is held to the CPU the client holds.
bool server_here()
{
	cpu_set_t theirs;

	return sched_getaffinity(g_client.srv_pid, sizeof theirs, &theirs) == 0 &&
	       CPU_COUNT(&theirs) == 1 && CPU_ISSET(g_hold.cpu, &theirs);
}

// Whether the CPU is taken by somebody else, from what was counted since
// the last look: the client could hardly run at all; or the pair, on one
// CPU, ran for too small a share of the time, or the client alone waited
// to run for too large a one. The count starts when the client holds
// the CPU; a look after the server came or went looks only at the first.
bool crowded(long long now, bool together)
{
	long long self = 0, waited = 0, server = 0, unused = 0;

	if (!schedstat_read(g_hold.self_stat, &self, &waited) ||
	    (together && !schedstat_read(g_hold.server_stat, &server, &unused))) {
		g_hold.ran_at = 0;
		return false;
	}
	long long ran = together ? self + server : waited;
	long long span = (now - g_hold.ran_at) * k_ns_per_ms;
	bool counted = g_hold.ran_at > 0 && span > 0;
	bool slow = counted && (waited - g_hold.waited_ns) * 100 >= k_starved_percent * span;
	if (counted && together == g_hold.together)
		slow = slow ||
		       (together ? (ran - g_hold.ran_ns) * 100 < k_pair_busy_percent * span
		                 : (ran - g_hold.ran_ns) * 100 >= k_self_crowded_percent * span);
	g_hold.together = together;
	g_hold.ran_ns = ran;
	g_hold.waited_ns = waited;
	g_hold.ran_at = now;
	return slow;
}

bool hold_at(long long now, int cpu)
{
	cpu_set_t one;

	if (CPU_COUNT(&g_hold.cpus.own) < 2 || cpu < 0 || !CPU_ISSET(cpu, &g_hold.cpus.own))
		return false;
	if (cpu == g_hold.left_cpu && now < g_hold.calm_ms)
		return false;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	if (!set_cpus(&one))
		return false;
	g_hold.cpu = cpu;
	g_hold.left_cpu = -1;
	g_hold.ran_at = 0;
	crowded(now, false);
	return true;
}

bool hold_here(long long now)
{
	return hold_at(now, sched_getcpu());
}

// The CPU the server last ran on; -1 when it cannot be read.
int server_last_cpu()
{
	return last_cpu_read(g_hold.server_where);
}

void let_go(long long now)
{
	if (!set_cpus(&g_hold.cpus.own))
		return;
	g_hold.left_cpu = g_hold.cpu;
	g_hold.cpu = -1;
	g_hold.calm_ms = now + g_hold.gap_ms;
	g_hold.gap_ms *= 2;
}

// How long the client and the server have waited to run so far: false
// when it cannot be read.
bool read_waits(long long *self, long long *server)
{
	long long ran = 0;

	return schedstat_read(g_hold.self_stat, &ran, self) &&
	       schedstat_read(g_hold.server_stat, &ran, server);
}

// Moves to cpu, holding no CPU there, and spins.
bool start_spin(long long now, int cpu)
{
	cpu_set_t one;

	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	if (!set_cpus(&one))
		return false;
	if (!set_cpus(&g_hold.cpus.own)) {
		g_hold.cpu = cpu;
		return false;
	}
	g_hold.cpu = -1;
	g_hold.spins = true;
	g_hold.wanted_looks = 0;
	g_hold.waits_at = read_waits(&g_hold.self_waited_ns, &g_hold.server_waited_ns) ? now : 0;
	g_hold.next_ms = now + k_spin_look_ms;
	return true;
}

// A CPU of its set that nothing else ran on over the last look, other
// than the server's: the one it holds, when the server is not with it,
// or another; -1 if none.
int free_cpu(long long now)
{
	if (!k_pair_spins)
		return -1;
	cpu_set_t others = g_hold.cpus.own;
	int server = server_last_cpu();
	long long ran = 0, waited = 0;

	if (server >= 0)
		CPU_CLR(server, &others);
	schedstat_read(g_hold.self_stat, &ran, &waited);
	return idle_cpu(&others, now, k_idle_window_ms, ran);
}

// Sharing a CPU, and sleeping: whether it spins from now on.
bool try_spin(long long now)
{
	if (CPU_COUNT(&g_hold.cpus.own) < 2)
		return false;
	int cpu = free_cpu(now);
	return cpu >= 0 && now >= g_hold.spin_calm_ms && start_spin(now, cpu);
}

// Before the idle CPUs can be told, a look at the whole machine: whether
// nothing else ran or waited to run as the client started, but as many
// threads as leave two of its CPUs free, and the client is not on the
// server's CPU. The kernel starts a new process on a CPU that is idle.
bool machine_free()
{
	if (!k_pair_spins)
		return false;
	long others = running_at_last_read() - 1;
	return others >= 0 && others <= CPU_COUNT(&g_hold.cpus.own) - 2 &&
	       sched_getcpu() != server_last_cpu();
}

// A turn that comes before the idle CPUs can be told, on a free machine:
// the client spins where it is. A short message is then over before the
// first look could have told; a longer one keeps spinning only while
// nobody else waits, as the looks while it spins tell.
bool spin_at_start(long long now)
{
	return now - g_hold.started_ms < k_idle_window_ms && now >= g_hold.spin_calm_ms &&
	       machine_free() && start_spin(now, sched_getcpu());
}

// Another process wants one of the two CPUs: the two share the other
// one, the server's unless it is the server's CPU that is wanted.
void stop_spinning(long long now, bool server_wanted)
{
	int cpu = server_wanted ? sched_getcpu() : server_last_cpu();

	g_hold.spins = false;
	g_hold.spin_calm_ms = now + g_hold.spin_pause_ms;
	g_hold.spin_pause_ms *= 2;
	if (!hold_at(now, cpu))
		hold_here(now);
	free_cpu(now);
	g_hold.next_ms = now + k_cpu_look_ms;
}

// While it spins: a wait to run of k_spin_wanted_percent of the time
// since the last look, the client's or the server's, means that another
// process wants its CPU.
void look_spinning(long long now)
{
	long long self = 0, server = 0;

	if (!read_waits(&self, &server)) {
		stop_spinning(now, false);
		return;
	}
	bool counted = g_hold.waits_at > 0 && now > g_hold.waits_at;
	long long most = k_spin_wanted_percent * (now - g_hold.waits_at) * k_ns_per_ms;
	bool self_wanted = counted && (self - g_hold.self_waited_ns) * 100 >= most;
	bool server_wanted = counted && (server - g_hold.server_waited_ns) * 100 >= most;
	g_hold.self_waited_ns = self;
	g_hold.server_waited_ns = server;
	g_hold.waits_at = now;
	g_hold.wanted_looks = self_wanted || server_wanted ? g_hold.wanted_looks + 1 : 0;
	if (g_hold.wanted_looks >= k_spin_wanted_looks)
		stop_spinning(now, server_wanted && !self_wanted);
}

} // namespace

// Before the turn, so that the hand-over to this client does not wait
// for it: the counts are opened, and the client waits for its turn on the
// CPU the server last ran on, where the server sleeps with its caches
// warm. The client ahead ends there too, so the kernel wakes this one on
// a CPU that is awake, and nobody has to move for the first bit. On a
// free machine it stays where it is, to spin there.
void prepare_cpu_hold()
{
	g_hold.self_stat = schedstat_open(0);
	// Where /proc shows the server under no PID of its, nothing of it
	// is read: schedstat_open(0) would be this client's own.
	pid_t shown = server_proc_pid();
	g_hold.server_stat = shown > 0 ? schedstat_open(shown) : -1;
	g_hold.server_where = shown > 0 ? last_cpu_open(shown) : -1;
	if (read_user_cpus(&g_hold.cpus) < 0)
		return;
	g_hold.started_ms = now_ms();
	free_cpu(g_hold.started_ms);
	if (!machine_free())
		hold_at(0, server_last_cpu());
}

// The turn has come: it spins if a CPU was idle while it waited;
// otherwise it holds the CPU the server is on now, which is where the
// client waited unless the server has moved since (or the user moved the
// client), else the one the client is on, and the first look comes
// once the idle CPUs can be told.
void hold_cpu(long long now)
{
	if (!read_own_cpus())
		return;
	g_hold.gap_ms = k_move_gap_first_ms;
	g_hold.next_ms = now + k_idle_window_ms;
	if (try_spin(now) || spin_at_start(now))
		return;
	int server_cpu = server_last_cpu();
	if (g_hold.cpu >= 0 && g_hold.cpu == server_cpu) {
		g_hold.ran_at = 0;
		crowded(now, false);
		return;
	}
	if (!hold_at(now, server_cpu))
		hold_here(now);
}

void check_cpu(long long now)
{
	if (g_hold.self_stat < 0 || now < g_hold.next_ms)
		return;
	g_hold.next_ms = now + (g_hold.spins ? k_spin_look_ms : k_cpu_look_ms);
	if (!read_own_cpus())
		return;
	if (g_hold.spins) {
		look_spinning(now);
		return;
	}
	if (g_hold.cpu < 0) {
		if (!try_spin(now))
			hold_here(now);
		return;
	}
	bool busy = crowded(now, server_here());
	if (busy && now >= g_hold.calm_ms)
		let_go(now);
	else if (!busy)
		try_spin(now);
}

bool spinning()
{
	return g_hold.spins;
}
