#include "waiters.h"

#include "bounds.h"
#include "clock.h"
#include "ignored.h"
#include "sender.h"

// The senders that wait while another is served, in order of arrival: a
// small fixed table, each entry with at most one descriptor, so that
// neither memory nor descriptors grow with the number of senders.
//
// An entry whose process has ended stands for nobody: when its PID sends
// again, the sender is a new process, which never gets the old one's
// place or first bit. A waiter sends nothing more until it is answered,
// so the bit is the new process's and gets an entry of its own.

namespace {

t_waiter g_waiters[k_waiters_max]; // in order of arrival
int g_n_waiters;

int find_waiter(pid_t pid)
{
	for (int i = 0; i < g_n_waiters; i++)
		if (g_waiters[i].who.pid == pid)
			return i;
	return -1;
}

void drop_waiter(int i, bool close_it)
{
	if (close_it)
		process_close(&g_waiters[i].who);
	g_n_waiters--;
	for (; i < g_n_waiters; i++)
		g_waiters[i] = g_waiters[i + 1];
}

} // namespace

// A waiter that is still there keeps its first place and its first bit.
bool remember_waiter(pid_t pid, int bit)
{
	int i = find_waiter(pid);
	if (i >= 0) {
		if (!process_gone(&g_waiters[i].who))
			return false;
		drop_waiter(i, true);
	}
	if (is_ignored(pid) || g_n_waiters == k_waiters_max)
		return false;
	t_waiter w = {{}, bit, clock_ns()};
	if (!open_sender(&w.who, pid))
		return false;
	g_waiters[g_n_waiters++] = w;
	return true;
}

bool next_waiter(t_waiter *out)
{
	if (g_n_waiters == 0)
		return false;
	*out = g_waiters[0];
	drop_waiter(0, false);
	return true;
}

// On every tick: waiters that have gone or given up are forgotten.
void age_waiters(long long now_ns)
{
	for (int i = g_n_waiters - 1; i >= 0; i--)
		if (now_ns - g_waiters[i].since_ns > k_waiter_max_ms * k_ns_per_ms ||
		    process_gone(&g_waiters[i].who))
			drop_waiter(i, true);
}

void forget_waiters()
{
	while (g_n_waiters > 0)
		drop_waiter(g_n_waiters - 1, true);
}

bool anybody_waits()
{
	return g_n_waiters > 0;
}
