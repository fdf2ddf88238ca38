// The receiver without one sender at a time: every bit, from whatever
// sender, goes into the one character in progress and is acknowledged to
// its sender. Built only into the benchmark's _plain server, to measure
// what serving one sender at a time costs a single client per bit.

#include "character.h"
#include "ownership.h"
#include "protocol.h"
#include "server.h"

#include <csignal>

namespace {

const t_process k_nobody = {k_no_sender, -1};

} // namespace

void init_ownership(bool pidfds)
{
	(void)pidfds;
}

void take_bit(pid_t from, int bit)
{
	record_bit(bit);
	if (g_server.count_bits == k_bits_per_char)
		send_char();
	if (from > 0)
		kill(from, k_sig_ack);
}

void watch_senders()
{
}

const t_process *served_sender()
{
	return &k_nobody;
}

void distrust_pending(pid_t pid)
{
	(void)pid;
}
