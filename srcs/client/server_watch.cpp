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

// Waits up to wait_ms (0: only looks) and tells whether the server has
// ended. A pidfd turns readable when the process exits, even while it is
// a zombie that kill(pid, 0) would still find.
bool server_gone(const t_watch *watch, long wait_ms)
{
	if (watch->pidfd >= 0) {
		struct pollfd p = {watch->pidfd, POLLIN, 0};
		return poll(&p, 1, static_cast<int>(wait_ms)) > 0;
	}
	if (wait_ms > 0) {
		struct timespec ts = {wait_ms / 1000, (wait_ms % 1000) * 1000000};
		nanosleep(&ts, nullptr);
	}
	return kill(watch->pid, 0) == -1 && errno == ESRCH;
}

void unwatch_server(t_watch *watch)
{
	if (watch->pidfd >= 0)
		close(watch->pidfd);
	watch->pidfd = -1;
}
