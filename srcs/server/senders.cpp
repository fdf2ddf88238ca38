#include "bounds.h"
#include "server.h"

// The two fixed tables of senders: those waiting for their turn, in order
// of arrival, and those that lost the server for silence. Both are small
// arrays, and each entry holds at most one descriptor, so neither memory
// nor descriptors grow with the number of senders.
//
// An entry whose process has ended stands for nobody: when its PID sends
// again, the sender is a new process, which never gets the old one's
// place, first bit or silence. A waiter sends nothing more until it is
// answered, so the bit is the new process's and gets an entry of its own;
// an ignored sender may have sent one last bit, so that bit is dropped.

// Senders that lost the server for silence and still exist, at most.
// The test build makes the limit small, to reach it.
#ifndef ZN_IGNORED_MAX
#define ZN_IGNORED_MAX k_ignored_room
#endif
constexpr int k_ignored_max = ZN_IGNORED_MAX;
static_assert(k_ignored_max > 0 && k_ignored_max <= k_ignored_room, "the table holds them all");

namespace {

int find_waiter(pid_t pid)
{
	for (int i = 0; i < g_server.n_waiters; i++)
		if (g_server.waiters[i].who.pid == pid)
			return i;
	return -1;
}

void drop_waiter(int i, bool close_it)
{
	if (close_it)
		close_sender(&g_server.waiters[i].who);
	g_server.n_waiters--;
	for (; i < g_server.n_waiters; i++)
		g_server.waiters[i] = g_server.waiters[i + 1];
}

void drop_ignored(int i)
{
	close_sender(&g_server.ignored[i]);
	g_server.n_ignored--;
	for (; i < g_server.n_ignored; i++)
		g_server.ignored[i] = g_server.ignored[i + 1];
}

void drop_gone_ignored()
{
	for (int i = g_server.n_ignored - 1; i >= 0; i--)
		if (sender_gone(&g_server.ignored[i]))
			drop_ignored(i);
}

} // namespace

// A waiter that is still there keeps its first place and its first bit.
bool remember_waiter(pid_t pid, int bit)
{
	int i = find_waiter(pid);
	if (i >= 0) {
		if (!sender_gone(&g_server.waiters[i].who))
			return false;
		drop_waiter(i, true);
	}
	if (is_ignored(pid) || g_server.n_waiters == k_waiters_max)
		return false;
	s_waiter w = {{}, bit, clock_ns()};
	if (!open_sender(&w.who, pid))
		return false;
	g_server.waiters[g_server.n_waiters++] = w;
	return true;
}

// The caller takes over the waiter's descriptor.
bool next_waiter(s_waiter *out)
{
	if (g_server.n_waiters == 0)
		return false;
	*out = g_server.waiters[0];
	drop_waiter(0, false);
	return true;
}

// An ignored sender that has ended, whose PID sends: the bit may be the
// last the old process sent before it ended, so it is not taken either;
// the next one from that PID is a new process's. main forgets ignored
// senders the moment they end, so this is rare.
bool is_ignored(pid_t pid)
{
	for (int i = 0; i < g_server.n_ignored; i++)
		if (g_server.ignored[i].pid == pid) {
			if (sender_gone(&g_server.ignored[i])) {
				drop_ignored(i);
				distrust_pending(pid);
			}
			return true;
		}
	return false;
}

// Called on a bit that nobody can tell was the last of a process that has
// ended or the first of a new process with its PID. A bit of either that
// is already waiting behind it could be the other's, so those waiting now
// are dropped as they come.
void distrust_pending(pid_t pid)
{
	g_server.stale_pid = pid;
	g_server.stale_sigs = pending_bits();
}

// Takes over who's descriptor. When the table is full of senders that
// still exist, there is no room, and who must not be let go: it would be
// taken back in the middle of its message.
bool ignore_sender(s_sender *who)
{
	if (g_server.n_ignored == k_ignored_max)
		drop_gone_ignored();
	if (g_server.n_ignored == k_ignored_max)
		return false;
	g_server.ignored[g_server.n_ignored++] = *who;
	who->pid = k_no_sender;
	who->fd = -1;
	return true;
}

// On every tick: waiters that have gone or given up are forgotten, and
// so are ignored senders that have gone.
void age_senders(long long now)
{
	for (int i = g_server.n_waiters - 1; i >= 0; i--)
		if (now - g_server.waiters[i].since_ns > k_waiter_max_ms * 1000000LL ||
		    sender_gone(&g_server.waiters[i].who))
			drop_waiter(i, true);
	drop_gone_ignored();
}
