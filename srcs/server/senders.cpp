#include "bounds.h"
#include "server.h"

#include <cerrno>
#include <csignal>

// The two fixed tables of senders: those waiting for their turn, in order
// of arrival, and those that lost the server for silence. Both are small
// arrays, so memory never grows with the number of senders.

namespace {

int find_waiter(pid_t pid)
{
	for (int i = 0; i < g_server.n_waiters; i++)
		if (g_server.waiters[i].pid == pid)
			return i;
	return -1;
}

void drop_waiter(int i)
{
	g_server.n_waiters--;
	for (; i < g_server.n_waiters; i++)
		g_server.waiters[i] = g_server.waiters[i + 1];
}

void drop_ignored(int i)
{
	g_server.n_ignored--;
	for (; i < g_server.n_ignored; i++)
		g_server.ignored[i] = g_server.ignored[i + 1];
}

void drop_gone_ignored()
{
	for (int i = g_server.n_ignored - 1; i >= 0; i--)
		if (process_gone(g_server.ignored[i]))
			drop_ignored(i);
}

} // namespace

bool process_gone(pid_t pid)
{
	return kill(pid, 0) == -1 && errno == ESRCH;
}

// A sender of PID 0 could never be acknowledged later, and one that is
// already waiting keeps its first place and its first bit.
bool remember_waiter(pid_t pid, int bit)
{
	if (pid <= 0 || is_ignored(pid) || find_waiter(pid) >= 0)
		return false;
	if (g_server.n_waiters == k_waiters_max)
		return false;
	g_server.waiters[g_server.n_waiters++] = {pid, bit, 0};
	return true;
}

bool next_waiter(s_waiter *out)
{
	if (g_server.n_waiters == 0)
		return false;
	*out = g_server.waiters[0];
	drop_waiter(0);
	return true;
}

bool is_ignored(pid_t pid)
{
	for (int i = 0; i < g_server.n_ignored; i++)
		if (g_server.ignored[i] == pid)
			return true;
	return false;
}

// When the table is full even of live senders, the one ignored longest
// makes room.
void ignore_sender(pid_t pid)
{
	if (is_ignored(pid))
		return;
	if (g_server.n_ignored == k_ignored_max)
		drop_gone_ignored();
	if (g_server.n_ignored == k_ignored_max)
		drop_ignored(0);
	g_server.ignored[g_server.n_ignored++] = pid;
}

// On every tick: waiters that have gone or given up are forgotten, and
// so are ignored senders that have gone, whose PID may come back as a new
// process.
void age_senders()
{
	for (int i = g_server.n_waiters - 1; i >= 0; i--) {
		g_server.waiters[i].waited_ms += k_tick_ms;
		if (g_server.waiters[i].waited_ms > k_waiter_max_ms ||
		    process_gone(g_server.waiters[i].pid))
			drop_waiter(i);
	}
	drop_gone_ignored();
}
