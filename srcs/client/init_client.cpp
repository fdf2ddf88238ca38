/*
 * Resets the transfer record; the message is kept by pointer, so it must outlive the transfer.
 */
#include "client.h"
#include "protocol.h"

#include <unistd.h>

void init_client(int pid, int pidfd, const char *msg)
{
	// The first shift makes this 64, so bit 6 of text[0] goes first.
	g_client.mask = k_mask_start;
	g_client.count_char = 0;
	g_client.srv_pid = pid;
	g_client.srv_fd = pidfd;
	g_client.text = msg;
	g_client.done = 0;
	g_client.self_pid = getpid();
	g_client.started = false;
	g_client.acks = 0;
	g_client.kill_errno = 0;
	g_client.away_ms = 0;
	g_client.continued = false;
}
