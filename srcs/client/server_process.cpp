#include "server_process.h"

#include "client_signals.h"
#include "clock.h"
#include "interrupt.h"

#include <cerrno>
#include <poll.h>

// The server, as the client knows it from before its first bit to its
// last: a pidfd where the kernel has them. It is bound to the one
// process that was the server when it was taken; every bit goes through
// it (client_bits.cpp), so that a server that has ended makes the next bit
// fail, even once its PID is another process's.

// A kernel or a sandbox without pidfds (ENOSYS, or EPERM from a seccomp
// filter) leaves the client with the PID alone; any other failure is
// the client's own, and it sends nothing.
void watch_server(t_watch *watch, pid_t pid)
{
	int err = process_open(&watch->proc, pid, true);

	watch->open_errno = err == ENOSYS || err == EPERM ? 0 : err;
}

// A pidfd turns readable when the process exits, even while it is a
// zombie that kill(pid, 0) would still find.
bool server_gone(const t_watch *watch)
{
	return process_gone(&watch->proc);
}

bool server_gone_within(const t_watch *watch, long wait_ms, const t_turn *turn)
{
	struct pollfd p = {watch->proc.fd, POLLIN, 0};
	struct timespec ts = timespec_of_ms(wait_ms);
	nfds_t n = watch->proc.fd >= 0 ? 1 : 0;

	int ready = ppoll(&p, n, &ts, open_mask());
	end_if_interrupt(caught_interrupt(), turn);
	if (n == 1)
		return ready > 0;
	return process_gone(&watch->proc);
}

void unwatch_server(t_watch *watch)
{
	process_close(&watch->proc);
}
