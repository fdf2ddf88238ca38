#include "cpu_hold.h"

#include "client.h"
#include "placement.h"
#include "schedstat.h"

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
// The CPUs it may use are the user's: those it was started with, or
// those the user gave it since (taskset on the running client), which it
// reads again at each look; an affinity that is not the one the client
// gave itself is the user's new set. A client whose set is one CPU is
// left where it is.

namespace {

struct s_hold {
	cpu_set_t own;       // the CPUs the user gave the client
	cpu_set_t applied;   // the set the client gave itself last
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
};
typedef struct s_hold t_hold;

t_hold g_hold = {{}, {}, -1, -1, 0, 0, 0, -1, -1, -1, 0, 0, 0, false};

constexpr long long k_ns_per_ms = 1000000;

bool set_cpus(const cpu_set_t *set)
{
	if (sched_setaffinity(0, sizeof *set, set) != 0)
		return false;
	g_hold.applied = *set;
	return true;
}

// The user's set, read again: an affinity the client did not give itself
// is the user's from now on, and what the client held is gone with it.
bool read_own_cpus()
{
	cpu_set_t now;

	if (sched_getaffinity(0, sizeof now, &now) != 0)
		return false;
	if (!CPU_EQUAL(&now, &g_hold.applied)) {
		g_hold.own = now;
		g_hold.applied = now;
		g_hold.cpu = -1;
		g_hold.left_cpu = -1;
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

	if (CPU_COUNT(&g_hold.own) < 2 || cpu < 0 || !CPU_ISSET(cpu, &g_hold.own))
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

// The CPU the server last ran on, from the field of /proc/<server>/stat
// that says so; -1 when it cannot be read.
int server_last_cpu()
{
	// The fields of stat after the name in parentheses, which may hold
	// spaces: the state is the 3rd, the last CPU the 39th.
	constexpr int k_state_field = 3;
	constexpr int k_cpu_field = 39;
	// The start of stat up to the last CPU: a PID of up to 10 digits, the
	// name (16 bytes) in parentheses, and 37 fields of up to 20 digits,
	// each after its space.
	char buf[10 + 1 + 18 + 37 * 21 + 1];

	ssize_t n =
	        g_hold.server_where >= 0 ? pread(g_hold.server_where, buf, sizeof buf - 1, 0) : -1;
	if (n <= 0)
		return -1;
	buf[n] = 0;
	const char *at = strrchr(buf, ')');
	for (int field = k_state_field; at && field <= k_cpu_field; field++)
		at = strchr(at + 1, ' ');
	return at ? static_cast<int>(strtol(at + 1, nullptr, 10)) : -1;
}

void let_go(long long now)
{
	if (!set_cpus(&g_hold.own))
		return;
	g_hold.left_cpu = g_hold.cpu;
	g_hold.cpu = -1;
	g_hold.calm_ms = now + g_hold.gap_ms;
	g_hold.gap_ms *= 2;
}

} // namespace

// Before the turn, so that the hand-over to this client does not wait
// for it: the counts are opened, and the client waits for its turn on the
// CPU the server last ran on, where the server sleeps with its caches
// warm. The client ahead ends there too, so the kernel wakes this one on
// a CPU that is awake, and nobody has to move for the first bit.
void prepare_cpu_hold()
{
	// "/proc/", a PID of up to 10 digits, "/stat" and the NUL.
	char path[6 + 10 + 5 + 1];

	g_hold.self_stat = schedstat_open(0);
	g_hold.server_stat = schedstat_open(g_client.srv_pid);
	snprintf(path, sizeof path, "/proc/%d/stat", g_client.srv_pid);
	g_hold.server_where = open(path, O_RDONLY | O_CLOEXEC);
	if (sched_getaffinity(0, sizeof g_hold.own, &g_hold.own) != 0)
		return;
	g_hold.applied = g_hold.own;
	hold_at(0, server_last_cpu());
}

// The turn has come: the CPU the server is on now, which is where the
// client waited unless the server has moved since (or the user moved the
// client); else the one the client is on.
void hold_cpu(long long now)
{
	if (!read_own_cpus())
		return;
	g_hold.gap_ms = k_move_gap_first_ms;
	g_hold.next_ms = now + k_cpu_look_ms;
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
	g_hold.next_ms = now + k_cpu_look_ms;
	if (!read_own_cpus())
		return;
	if (g_hold.cpu < 0) {
		hold_here(now);
		return;
	}
	if (crowded(now, server_here()) && now >= g_hold.calm_ms)
		let_go(now);
}
