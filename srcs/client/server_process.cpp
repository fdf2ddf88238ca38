#include "server_process.h"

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

// The server, as the client knows it from before its first bit to its
// last: a pidfd where the kernel has them. It is bound to the one
// process that was the server when it was taken; every bit goes through
// it (client_bits.cpp), so that a server that has ended makes the next
// bit fail, even once its PID is another process's.

namespace {

t_process g_server_process = {0, -1};
pid_t g_proc_pid; // the server's PID as /proc shows it, or 0

} // namespace

// A kernel or a sandbox without pidfds (ENOSYS, or EPERM from a seccomp
// filter) leaves the client with the PID alone; any other failure is
// the client's own, and it sends nothing.
int watch_server(pid_t pid)
{
	int err = process_open(&g_server_process, pid, true);

#if ZN_HAVE_PROC || ZN_HAVE_CPU_AFFINITY
	g_proc_pid = proc_pid(&g_server_process);
#else
	g_proc_pid = pid;
#endif
	return err == ENOSYS || err == EPERM ? 0 : err;
}

pid_t server_pid()
{
	return g_server_process.pid;
}

pid_t server_proc_pid()
{
	return g_proc_pid;
}

int signal_server(int sig)
{
	return process_signal(&g_server_process, sig);
}

// A pidfd turns readable when the process exits, even while it is a
// zombie that kill(pid, 0) would still find.
bool server_gone()
{
	return process_gone(&g_server_process);
}

bool server_gone_within(long wait_ms, const t_turn *turn)
{
	struct pollfd p = {g_server_process.fd, POLLIN, 0};
	struct timespec ts = timespec_of_ms(wait_ms);
	nfds_t n = g_server_process.fd >= 0 ? 1 : 0;

	int ready = ppoll(&p, n, &ts, open_mask());
	end_if_interrupt(caught_interrupt(), turn);
	if (n == 1)
		return ready > 0;
	return process_gone(&g_server_process);
}

void unwatch_server()
{
	process_close(&g_server_process);
	g_proc_pid = 0;
}
