/*
 * Opens and acknowledges senders, with pidfds or without as set at start.
 */
#include "sender.h"

#include "protocol.h"

namespace {

bool g_use_pidfds; // the kernel has pidfds

} // namespace

void init_senders(bool pidfds)
{
	g_use_pidfds = pidfds;
}

bool open_sender(t_process *who, pid_t pid)
{
	// To kill(2), 0 and negative PIDs mean groups, not one process.
	return pid > 0 && process_open(who, pid, g_use_pidfds) == 0;
}

bool acknowledge(const t_process *who)
{
	return process_signal(who, k_sig_ack) == 0;
}
