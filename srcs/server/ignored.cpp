#include "ignored.h"

#include "bounds.h"
#include "ownership.h"

// The senders that lost the server for silence: a small fixed table,
// oldest first, each entry with one descriptor. An ignored sender that
// has ended may have sent one last bit, so a bit of its PID is dropped
// too; the next one is a new process's.

namespace {

t_process g_ignored[k_ignored_max]; // oldest first
int g_n_ignored;

void drop_ignored(int i)
{
	process_close(&g_ignored[i]);
	g_n_ignored--;
	for (; i < g_n_ignored; i++)
		g_ignored[i] = g_ignored[i + 1];
}

} // namespace

void forget_gone_ignored()
{
	for (int i = g_n_ignored - 1; i >= 0; i--)
		if (process_gone(&g_ignored[i]))
			drop_ignored(i);
}

// An ignored sender that has ended, whose PID sends: the bit may be the
// last the old process sent before it ended, so it is not taken either;
// the next one from that PID is a new process's. The server forgets
// ignored senders that have ended at each tick, so this is rare.
bool is_ignored(pid_t pid)
{
	for (int i = 0; i < g_n_ignored; i++)
		if (g_ignored[i].pid == pid) {
			if (process_gone(&g_ignored[i])) {
				drop_ignored(i);
				distrust_pending(pid);
			}
			return true;
		}
	return false;
}

// When the table is full of senders that still exist, there is no room,
// and who must not be let go: it would be taken back in the middle of
// its message.
bool ignore_sender(t_process *who)
{
	if (g_n_ignored == k_ignored_max)
		forget_gone_ignored();
	if (g_n_ignored == k_ignored_max)
		return false;
	g_ignored[g_n_ignored++] = *who;
	who->pid = k_no_sender;
	who->fd = -1;
	return true;
}

void forget_ignored()
{
	while (g_n_ignored > 0)
		drop_ignored(g_n_ignored - 1);
}

bool anybody_ignored()
{
	return g_n_ignored > 0;
}

int ignored_fds(int *fds)
{
	int n = 0;

	for (int i = 0; i < g_n_ignored; i++)
		if (g_ignored[i].fd >= 0)
			fds[n++] = g_ignored[i].fd;
	return n;
}
