// The receiver without one sender at a time: every bit, from whatever
// sender, goes into the one character in progress and is acknowledged to
// its sender. Built only into the benchmark's _plain server, to measure
// what serving one sender at a time costs a single client per bit.

#include "ownership.h"
#include "protocol.h"
#include "server.h"

#include <csignal>

namespace {

// The sender of the last bit stands for the one served until a message
// ends, so that the server follows it and watches for its bits as the
// shipped one does for its owner: the two servers differ only in how
// they take a bit.
t_process g_last = {k_no_sender, -1};

} // namespace

void init_ownership(bool pidfds)
{
	(void)pidfds;
}

void take_bit(pid_t from, int bit)
{
	e_char got = record_bit(bit);
	if (got != CHAR_OPEN)
		send_char();
	g_last.pid = got == CHAR_END ? k_no_sender : from;
	if (from > 0)
		kill(from, k_sig_ack);
}

void watch_senders()
{
}

const t_process *served_sender()
{
	return &g_last;
}

void distrust_pending(pid_t pid)
{
	(void)pid;
}
