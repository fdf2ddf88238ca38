#include "server_process.h"

#include "client.h"
#include "client_signals.h"
#include "clock.h"
#include "interrupt.h"
#include "process.h"
#include "zn_config.h"
#if ZN_HAVE_PROC || ZN_HAVE_CPU_AFFINITY
#include "proc_pid.h"
#endif

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// The server, as the client knows it from before its first bit to its
// last: its PID, g_client.srv_pid, and a pidfd where the kernel has them.
// The pidfd is bound to the one process that was the server when it was
// taken; every bit goes through it (client_bits.cpp), so that a server
// that has ended makes the next bit fail, even once its PID is another
// process's.

namespace {

int g_fd = -1;    // the server's pidfd, or -1
pid_t g_proc_pid; // the server's PID as /proc shows it, or 0

t_process server()
{
	return {g_client.srv_pid, g_fd};
}

} // namespace

// A kernel or a sandbox without pidfds (ENOSYS, or EPERM from a seccomp
// filter) leaves the client with the PID alone; any other failure is
// the client's own, and it sends nothing.
int watch_server()
{
	t_process p;
	int err = process_open(&p, g_client.srv_pid, true);

	g_fd = p.fd;
#if ZN_HAVE_PROC || ZN_HAVE_CPU_AFFINITY
	g_proc_pid = proc_pid(&p);
#else
	g_proc_pid = p.pid;
#endif
	return err == ENOSYS || err == EPERM ? 0 : err;
}

pid_t server_proc_pid()
{
	return g_proc_pid;
}

int signal_server(int sig)
{
	t_process p = server();

	return process_signal(&p, sig);
}

// A pidfd turns readable when the process exits, even while it is a
// zombie that kill(pid, 0) would still find.
bool server_gone()
{
	t_process p = server();

	return process_gone(&p);
}

bool server_gone_within(long wait_ms, const t_turn *turn)
{
	struct pollfd p = {g_fd, POLLIN, 0};
	struct timespec ts = timespec_of_ms(wait_ms);
	nfds_t n = g_fd >= 0 ? 1 : 0;

	int ready = ppoll(&p, n, &ts, open_mask());
	end_if_interrupt(caught_interrupt(), turn);
	if (n == 1)
		return ready > 0;
	return server_gone();
}

void unwatch_server()
{
	if (g_fd >= 0)
		close(g_fd);
	g_fd = -1;
	g_proc_pid = 0;
}
