#include "client.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <unistd.h>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#endif

// The server, as the client knows it from before its first bit to its
// last: a pidfd where the kernel has them. It is bound to the one
// process that was the server when it was taken; every bit goes through
// it (send_message.cpp), so that a server that has ended makes the next
// bit fail, even once its PID is another process's.

// A kernel or a sandbox without pidfds (ENOSYS, or EPERM from a seccomp
// filter) leaves the client with the PID alone; any other failure is
// the client's own, and it sends nothing.
void watch_server(t_watch *watch, int pid)
{
	watch->pid = pid;
	watch->pidfd = -1;
	watch->open_errno = 0;
#if ZN_HAVE_PIDFD
	watch->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (watch->pidfd < 0 && errno != ENOSYS && errno != EPERM)
		watch->open_errno = errno;
#endif
}

namespace {

bool gone_by_pid(const t_watch *watch)
{
	return kill(watch->pid, 0) == -1 && errno == ESRCH;
}

} // namespace

// A pidfd turns readable when the process exits, even while it is a
// zombie that kill(pid, 0) would still find.
bool server_gone(const t_watch *watch)
{
	if (watch->pidfd >= 0) {
		struct pollfd p = {watch->pidfd, POLLIN, 0};
		return poll(&p, 1, 0) > 0;
	}
	return gone_by_pid(watch);
}

bool server_gone_within(const t_watch *watch, long wait_ms, const t_turn *turn)
{
	struct pollfd p = {watch->pidfd, POLLIN, 0};
	struct timespec ts = {wait_ms / 1000, (wait_ms % 1000) * 1000000};
	nfds_t n = watch->pidfd >= 0 ? 1 : 0;

	int ready = ppoll(&p, n, &ts, open_mask());
	end_if_interrupt(caught_interrupt(), turn);
	if (n == 1)
		return ready > 0;
	return gone_by_pid(watch);
}

void unwatch_server(t_watch *watch)
{
	if (watch->pidfd >= 0)
		close(watch->pidfd);
	watch->pidfd = -1;
}
