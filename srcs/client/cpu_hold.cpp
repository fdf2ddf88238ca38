#include "bounds.h"
#include "client.h"
#include "zn_config.h"

#if ZN_CLIENT_HOLDS_CPU

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A client that sleeps between acknowledgements and a server that
// sleeps between bits trade each signal fastest on one CPU: each signal
// then wakes a process on the CPU that is already awake, and never has
// to bring another CPU out of its idle state, which is dear on a virtual
// machine. So before its first bit the client holds itself to the CPU
// it is on, and the server, seeing its sender held to one CPU, follows
// it there (follow.cpp in the server).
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
// CPU is busy soon stays where it is. A client whose CPUs were chosen by
// the user (one CPU only) is left where it is.

namespace {

struct s_hold {
	bool on;           // it holds CPUs and looks at them
	bool opened;       // the schedstat files below have been opened
	cpu_set_t own;     // the CPUs the client was started with
	int cpu;           // the one it holds, or -1
	int left_cpu;      // the one it last let go of, or -1
	long long next_ms; // the next look
	long long calm_ms; // no moving away again before this time
	long long gap_ms;  // the wait before the next move, doubled by each move
	int self_stat;     // /proc/self/schedstat
	int server_stat;   // /proc/<server>/schedstat
	long long ran_ns;  // what was counted at the last look: the time both
	                   // ran, or the client alone waited to run
	long long ran_at;  // when that was, in ms; 0: not yet
	bool together;     // the server was with it at the last look
};

s_hold hold = {false, false, {}, -1, -1, 0, 0, 0, -1, -1, 0, 0, false};

// A field of schedstat: the first, nanoseconds spent on a CPU; the
// second, nanoseconds spent waiting to run. -1 when it cannot be read.
long long schedstat_ns(int fd, int field)
{
	char buf[96];

	ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;
	if (n <= 0)
		return -1;
	buf[n] = 0;
	char *at = buf;
	long long v = strtoll(at, &at, 10);
	for (int i = 0; i < field; i++)
		v = strtoll(at, &at, 10);
	return v;
}

bool hold_here()
{
	int cpu = sched_getcpu();
	cpu_set_t one;

	if (cpu < 0 || cpu == hold.left_cpu || !CPU_ISSET(cpu, &hold.own))
		return false;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	if (sched_setaffinity(0, sizeof one, &one) != 0)
		return false;
	hold.cpu = cpu;
	hold.ran_at = 0;
	return true;
}

void let_go(long long now)
{
	if (sched_setaffinity(0, sizeof hold.own, &hold.own) != 0)
		return;
	hold.left_cpu = hold.cpu;
	hold.cpu = -1;
	hold.calm_ms = now + hold.gap_ms;
	hold.gap_ms *= 2;
}

// At the first look, which only starts the count: a message shorter than
// a look never opens them.
void open_counts()
{
	char path[48];

	hold.self_stat = open("/proc/self/schedstat", O_RDONLY | O_CLOEXEC);
	snprintf(path, sizeof path, "/proc/%d/schedstat", g_client.srv_pid);
	hold.server_stat = open(path, O_RDONLY | O_CLOEXEC);
	hold.opened = true;
}

// Whether the server is held to the CPU the client holds.
bool server_here()
{
	cpu_set_t theirs;

	return sched_getaffinity(g_client.srv_pid, sizeof theirs, &theirs) == 0 &&
	       CPU_COUNT(&theirs) == 1 && CPU_ISSET(hold.cpu, &theirs);
}

// Whether the CPU is taken by somebody else, from what was counted since
// the last look: the pair, on one CPU, ran for too small a share of the
// time, or the client alone waited to run for too large a one. The first
// look after a move, or after the server came or went, only starts the
// count.
bool crowded(long long now, bool together)
{
	long long self = schedstat_ns(hold.self_stat, together ? 0 : 1);
	long long server = together ? schedstat_ns(hold.server_stat, 0) : 0;

	if (self < 0 || server < 0 || together != hold.together) {
		hold.together = together;
		hold.ran_at = self < 0 || server < 0 ? 0 : now;
		hold.ran_ns = self + server;
		return false;
	}
	long long counted = (self + server - hold.ran_ns) * 100;
	long long span = (now - hold.ran_at) * 1000000LL;
	bool slow = hold.ran_at > 0 && (together ? counted < k_pair_busy_percent * span
	                                         : counted >= k_self_crowded_percent * span);
	hold.ran_ns = self + server;
	hold.ran_at = now;
	return slow;
}

} // namespace

void hold_cpu(long long now)
{
	if (sched_getaffinity(0, sizeof hold.own, &hold.own) != 0 || CPU_COUNT(&hold.own) < 2)
		return;
	hold.on = true;
	hold.gap_ms = k_cpu_look_ms * 4;
	hold.next_ms = now + k_cpu_look_ms;
	hold_here();
}

void check_cpu(long long now)
{
	if (!hold.on || now < hold.next_ms)
		return;
	hold.next_ms = now + k_cpu_look_ms;
	if (!hold.opened)
		open_counts();
	if (hold.cpu < 0) {
		if (!hold_here())
			hold.left_cpu = -1; // the next look may hold wherever it is
		return;
	}
	if (crowded(now, server_here()) && now >= hold.calm_ms)
		let_go(now);
}

#else

// Without a way to hold a CPU the client stays where the scheduler puts
// it.

void hold_cpu(long long now)
{
	(void)now;
}

void check_cpu(long long now)
{
	(void)now;
}

#endif
