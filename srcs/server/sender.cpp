#include "protocol.h"
#include "server.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#endif

// A PID names a process only while that process exists; once it has ended
// and been reaped the kernel may give the PID to a new one. A pidfd names
// the process itself: a signal sent through it never reaches the new
// process, and it turns readable once the process has ended, even while
// it is a zombie. Without pidfds the server can only go by the PID.

bool open_sender(s_sender *who, pid_t pid)
{
	who->pid = pid;
	who->fd = -1;
	if (pid <= 0)
		return false;
	if (!g_server.use_pidfds)
		return true;
#if ZN_HAVE_PIDFD
	who->fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
	// Gone already, or no descriptor left: a sender the server cannot
	// tell from a later holder of its PID is not taken.
	return who->fd >= 0;
}

void close_sender(s_sender *who)
{
	if (who->fd >= 0)
		close(who->fd);
	who->pid = k_no_sender;
	who->fd = -1;
}

bool sender_gone(const s_sender *who)
{
	if (who->fd >= 0) {
		struct pollfd p = {who->fd, POLLIN, 0};
		return poll(&p, 1, 0) != 0;
	}
	return who->pid <= 0 || (kill(who->pid, 0) == -1 && errno == ESRCH);
}

// Fails when the sender has ended; through a pidfd, also when its PID now
// belongs to another process. Either way the signal reaches nobody else.
bool acknowledge(const s_sender *who)
{
#if ZN_HAVE_PIDFD
	if (who->fd >= 0)
		return syscall(SYS_pidfd_send_signal, who->fd, k_sig_ack, nullptr, 0) == 0;
#endif
	return who->pid > 0 && kill(who->pid, k_sig_ack) == 0;
}
