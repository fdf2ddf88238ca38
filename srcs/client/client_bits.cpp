#include "client.h"
#include "protocol.h"
#include "server_process.h"
#include "vouched.h"

#include <cerrno>
#include <unistd.h>

// The sending side of the wire: the record of the transfer, and the bit
// that each acknowledgement sends.

namespace {

// Once the transfer has started, a SIGUSR1 counts only when the server
// sent it. Only a signal sent with kill or tgkill carries a sender PID
// the kernel filled in; with sigqueue the sender writes it itself. The
// first SIGUSR1 main takes starts the transfer, whoever sent it: main
// sent itself one just before, which is either that one or merged into
// it.
bool from_peer(const siginfo_t *info)
{
	return !g_client.started || (vouched_for(info) && info->si_pid == g_client.srv_pid);
}

// The bit the record points at: the one sent last.
void send_current()
{
	char c = g_client.text[g_client.count_char];
	if (send_char(c, g_client.mask) != 0) {
		g_client.kill_sig = signal_for(c, g_client.mask);
		g_client.kill_errno = errno;
	}
}

void next_bit()
{
	g_client.mask >>= 1;
	if (g_client.mask == 0) {
		g_client.mask = k_mask_top;
		if (g_client.text[g_client.count_char] == k_terminator)
			g_client.done = 1;
		g_client.count_char++;
	}
	if (!g_client.done)
		send_current();
}

} // namespace

void init_client(int pid, const char *msg)
{
	g_client.mask = k_mask_start;
	g_client.count_char = 0;
	g_client.srv_pid = pid;
	g_client.text = msg;
	g_client.done = 0;
	g_client.self_pid = getpid();
	g_client.started = false;
	g_client.acks = 0;
	g_client.stray_pid = 0;
	g_client.stray_at = -1;
	g_client.kill_errno = 0;
}

// Through the server's pidfd where there is one: a server that has ended
// fails the call with ESRCH, and no process that took its PID is ever
// signalled.
int send_char(char c, int mask)
{
	return signal_server(signal_for(c, mask));
}

void send_message(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	if (!g_client.text || g_client.done || g_client.kill_errno)
		return;
	if (!from_peer(info)) {
		g_client.stray_pid = vouched_for(info) ? info->si_pid : 0;
		g_client.stray_at = g_client.acks;
		return;
	}
	if (g_client.started)
		g_client.acks++;
	g_client.started = true;
	next_bit();
}

int signal_of_bit()
{
	return signal_for(g_client.text[g_client.count_char], g_client.mask);
}

void send_again()
{
	if (g_client.started && !g_client.done && !g_client.kill_errno)
		send_current();
}
