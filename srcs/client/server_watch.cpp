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

void watch_server(t_watch *watch, int pid)
{
	watch->pid = pid;
#if ZN_HAVE_PIDFD
	watch->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
	watch->pidfd = -1;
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
