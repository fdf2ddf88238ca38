#include "follow.h"

#include "clock.h"
#include "ownership.h"
#include "placement.h"
#include "schedstat.h"
#include "user_cpus.h"

#include <sched.h>
#include <unistd.h>

// A client that sleeps for each acknowledgement holds itself to one CPU
// (cpu_hold.cpp in the client); the server goes to that CPU for as long
// as it serves that client, so that each signal wakes a process on the
// CPU that is already awake. It never takes a CPU outside the set it may
// use, the user's (user_cpus.h), which it reads again at each look and
// before it goes back to it.
//
// It keeps off a CPU for the rest of the message when it turns out
// to be busy (a spinning sender that the user held to one CPU, or a
// real-time process, makes the server wait to run there); a sender that
// moves to another CPU is followed there.
//
// A client that has two CPUs to itself spins on one of them, held to no
// single CPU, and the server, following nobody, watches for its bits on
// its own; the two go back to sharing one CPU as soon as another process
// wants either. So the server looks where its sender runs every
// k_follow_look_ms, to follow it or stop within a few milliseconds.

namespace {

struct s_place {
	t_user_cpus cpus;    // the CPUs the server may use, and those it gave itself
	bool known;          // they have been read
	bool follows;        // it is held to the sender's one CPU
	pid_t looked_at;     // the sender of the last look
	int shunned;         // a CPU found busy while following that sender, or -1
	long long next_ns;   // when to look again at the same sender
	int schedstat;       // /proc/self/schedstat
	long long waited_ns; // the run-queue wait at the last look
	long long waited_at; // when that was, or 0
};
typedef struct s_place t_place;

t_place g_place = {{}, false, false, k_no_sender, -1, 0, -1, 0, 0};

// Nanoseconds spent waiting to run so far, or -1.
long long run_queue_wait_ns()
{
	long long ran = 0, waited = 0;

	if (g_place.schedstat < 0)
		g_place.schedstat = schedstat_open(0);
	return schedstat_read(g_place.schedstat, &ran, &waited) ? waited : -1;
}

// Whether the server waited to run for a crowded share of the time
// since the last count, which is taken at most every k_cpu_look_ms: a
// busy loop beside it takes its CPU for a few milliseconds at a time.
bool crowded(long long now)
{
	if (g_place.waited_at > 0 && now - g_place.waited_at < k_cpu_look_ms * k_ns_per_ms)
		return false;
	long long waited = run_queue_wait_ns();
	bool busy =
	        waited >= 0 && g_place.waited_at > 0 && now > g_place.waited_at &&
	        (waited - g_place.waited_ns) * 100 >= k_crowded_percent * (now - g_place.waited_at);

	g_place.waited_ns = waited;
	g_place.waited_at = waited >= 0 ? now : 0;
	return busy;
}

// The user's new set, if there is one, leaves the sender's CPU behind.
void read_own_cpus()
{
	int got = read_user_cpus(&g_place.cpus);

	if (got < 0)
		return;
	g_place.known = true;
	if (got > 0)
		g_place.follows = false;
}

// Holds the server to want, where it is not held already; a failure to
// go back to its own set leaves it where it is.
void apply(const cpu_set_t *want, bool follows)
{
	t_user_cpus *cpus = &g_place.cpus;

	if (!g_place.known)
		return;
	if (!CPU_EQUAL(want, &cpus->applied) && !give_cpus(cpus, want) &&
	    !CPU_EQUAL(want, &cpus->own))
		return;
	bool now_follows = follows && holds_fewer_cpus(cpus);
	if (now_follows && !g_place.follows)
		g_place.waited_at = 0;
	g_place.follows = now_follows;
}

// Back to its own set, unless somebody gave it a new one meanwhile.
void go_home()
{
	if (!holds_fewer_cpus(&g_place.cpus))
		return;
	read_own_cpus();
	if (holds_fewer_cpus(&g_place.cpus))
		apply(&g_place.cpus.own, false);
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

// The one CPU the server is held to while it follows.
int followed_cpu()
{
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &g_place.cpus.applied))
			return cpu;
	return -1;
}

void look(pid_t owner, long long now)
{
	read_own_cpus();
	if (g_place.follows && crowded(now))
		g_place.shunned = followed_cpu();
	int cpu = sender_cpu(owner);
	const cpu_set_t *own = &g_place.cpus.own;
	cpu_set_t want = *own;
	bool follows = false;
	if (cpu >= 0 && CPU_ISSET(cpu, own)) {
		if (cpu != g_place.shunned) {
			CPU_ZERO(&want);
			CPU_SET(cpu, &want);
			follows = true;
		} else if (CPU_COUNT(own) > 1)
			CPU_CLR(cpu, &want);
	}
	apply(&want, follows);
	if (follows)
		crowded(now);
}

// A new sender.
void look_at(pid_t owner)
{
	g_place.looked_at = owner;
	g_place.shunned = -1;
}

} // namespace

void follow_sender()
{
	pid_t owner = served_sender()->pid;

	if (owner == k_no_sender) {
		go_home();
		if (g_place.looked_at != k_no_sender)
			look_at(k_no_sender);
		return;
	}
	long long now = clock_ns();
	if (owner == g_place.looked_at && now < g_place.next_ns)
		return;
	if (owner != g_place.looked_at)
		look_at(owner);
	g_place.next_ns = now + k_follow_look_ms * k_ns_per_ms;
	look(owner, now);
}

bool following()
{
	return g_place.follows;
}

bool apart_from_sender()
{
	return holds_fewer_cpus(&g_place.cpus) && !g_place.follows;
}
