/*
 * The descriptor that process_open leaves in fd picks the path for the later calls: through the
 * pidfd when it is 0 or more, by PID otherwise.
 */
#include "process.h"

#include "zn_config.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#endif

bool pidfds_exist()
{
	t_process self;

	if (process_open(&self, getpid(), true) != 0)
		return false;
	process_close(&self);
	return true;
}

int process_open(t_process *p, pid_t pid, bool pidfd)
{
	p->pid = pid;
	p->fd = -1;
	if (!pidfd)
		return 0;
	if (pid <= 0)
		return ESRCH;
#if ZN_HAVE_PIDFD
	p->fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	return p->fd >= 0 ? 0 : errno;
#else
	return ENOSYS;
#endif
}

int process_signal(const t_process *p, int sig)
{
#if ZN_HAVE_PIDFD
	if (p->fd >= 0)
		return static_cast<int>(syscall(SYS_pidfd_send_signal, p->fd, sig, nullptr, 0));
#endif
	if (p->pid <= 0) {
		errno = ESRCH;
		return -1;
	}
	return kill(p->pid, sig);
}

bool process_gone(const t_process *p)
{
	if (p->fd >= 0) {
		struct pollfd ready = {p->fd, POLLIN, 0};
		return poll(&ready, 1, 0) != 0;
	}
	// Signal 0 delivers nothing and only tests the PID. EPERM still means that the process exists,
	// and so does a zombie.
	return p->pid <= 0 || (kill(p->pid, 0) == -1 && errno == ESRCH);
}

void process_close(t_process *p)
{
	if (p->fd >= 0)
		close(p->fd);
	// Cleared, so that a second close does nothing.
	p->pid = 0;
	p->fd = -1;
}
