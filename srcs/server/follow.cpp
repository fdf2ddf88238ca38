#include "bounds.h"
#include "server.h"
#include "zn_config.h"

#if ZN_SERVER_FOLLOWS

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// A client that sleeps for each acknowledgement holds itself to one CPU
// (cpu_hold.cpp in the client); the server goes to that CPU for as long
// as it serves that client, so that each signal wakes a process on the
// CPU that is already awake. It never takes a CPU outside the set it may
// use: the one it was started with, or the one somebody gave it since
// (taskset on the running server), which it reads again at each look.
//
// A sender that is held to one CPU and keeps that CPU busy (a spinning
// sender that the user pinned there) makes the server wait to run: it
// then goes back to its own CPUs, and does not follow that sender again.
//
// Only main calls this, with the server's signals blocked; it reads the
// owner's PID from the field that the handlers publish.

namespace {

cpu_set_t own_cpus;     // the CPUs the server may use
bool known;             // own_cpus has been read
int followed = -1;      // the CPU it holds itself to, or -1
pid_t looked_at;        // the sender of the last look
bool shunned;           // that sender's CPU was crowded: not followed again
long long next_look_ns; // when to look again at the same sender
int schedstat_fd = -1;  // /proc/self/schedstat
long long waited_ns;    // the run-queue wait at the last look
long long waited_at_ns; // when that was

long long run_queue_wait_ns()
{
	char buf[96];

	if (schedstat_fd < 0)
		schedstat_fd = open("/proc/self/schedstat", O_RDONLY | O_CLOEXEC);
	if (schedstat_fd < 0)
		return -1;
	ssize_t n = pread(schedstat_fd, buf, sizeof buf - 1, 0);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	char *end = nullptr;
	strtoll(buf, &end, 10);
	return strtoll(end, nullptr, 10);
}

// Whether the server waited to run for a crowded share of the time
// since the last call.
bool crowded(long long now)
{
	long long waited = run_queue_wait_ns();
	bool busy = waited >= 0 && waited_at_ns > 0 && now > waited_at_ns &&
	            (waited - waited_ns) * 100 >= k_crowded_percent * (now - waited_at_ns);

	waited_ns = waited;
	waited_at_ns = now;
	return busy;
}

void go_home()
{
	if (followed >= 0 && known)
		sched_setaffinity(0, sizeof own_cpus, &own_cpus);
	followed = -1;
}

// The set the server may use: what it was given, unless what it has now
// is not what it set itself, in which case somebody gave it a new one.
void read_own_cpus()
{
	cpu_set_t now;

	if (sched_getaffinity(0, sizeof now, &now) != 0)
		return;
	bool ours = followed >= 0 && CPU_COUNT(&now) == 1 && CPU_ISSET(followed, &now);
	if (!ours) {
		own_cpus = now;
		known = true;
		followed = -1;
	}
}

// The one CPU the sender is held to, if it may use only one.
int sender_cpu(pid_t pid)
{
	cpu_set_t theirs;

	if (sched_getaffinity(pid, sizeof theirs, &theirs) != 0 || CPU_COUNT(&theirs) != 1)
		return -1;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &theirs))
			return cpu;
	return -1;
}

void look(pid_t owner, long long now)
{
	read_own_cpus();
	if (followed >= 0 && crowded(now)) {
		go_home();
		shunned = true;
		return;
	}
	int cpu = shunned ? -1 : sender_cpu(owner);
	if (cpu < 0 || !known || !CPU_ISSET(cpu, &own_cpus)) {
		go_home();
		return;
	}
	if (cpu == followed)
		return;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	if (sched_setaffinity(0, sizeof one, &one) == 0) {
		followed = cpu;
		crowded(now);
	}
}

} // namespace

void follow_sender()
{
	pid_t owner = g_server.serving;

	if (owner == k_no_sender) {
		go_home();
		looked_at = k_no_sender;
		return;
	}
	long long now = clock_ns();
	if (owner == looked_at && now < next_look_ns)
		return;
	if (owner != looked_at)
		shunned = false;
	looked_at = owner;
	next_look_ns = now + k_cpu_look_ms * 1000000LL;
	look(owner, now);
}

bool following()
{
	return followed >= 0;
}

#else

// Without a way to hold a CPU the server stays where the scheduler puts
// it, and watches for the next signal instead.

void follow_sender()
{
}

bool following()
{
	return false;
}

#endif
