#ifndef SENDER_H
#define SENDER_H

#include "process.h"
#include "protocol.h"
#include "server.h"

// A sender is taken only where the kernel gives a pidfd of it (when it
// has them at all): a sender the server cannot tell from a later holder
// of its PID is not taken.
inline bool open_sender(t_process *who, pid_t pid)
{
	return pid > 0 && process_open(who, pid, g_server.use_pidfds) == 0;
}

// Fails when the sender has ended; through a pidfd, also when its PID now
// belongs to another process. Either way the signal reaches nobody else.
inline bool acknowledge(const t_process *who)
{
	return process_signal(who, k_sig_ack) == 0;
}

#endif
