#include "client.h"
#include "protocol.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

int signal_for(char c, int mask)
{
	return (c & mask) ? k_sig_one : k_sig_zero;
}

// Once the transfer has started, a SIGUSR1 counts only when the server
// sent it. Only a signal sent with kill or tgkill carries a sender PID
// the kernel filled in; with sigqueue the sender writes it itself. The
// first SIGUSR1 main takes starts the transfer, whoever sent it: main
// sent itself one just before, which is either that one or merged into
// it.
bool from_peer(const siginfo_t *info)
{
	if (!g_client.started)
		return true;
	bool vouched = info->si_code == SI_USER;
#if ZN_HAVE_SI_TKILL
	vouched = vouched || info->si_code == SI_TKILL;
#endif
	return vouched && info->si_pid == g_client.srv_pid;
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
	if (g_client.done)
		return;
	char c = g_client.text[g_client.count_char];
	if (send_char(c, g_client.mask) != 0) {
		g_client.kill_sig = signal_for(c, g_client.mask);
		g_client.kill_errno = errno;
	}
}

} // namespace

// Through the server's pidfd where there is one: a server that has ended
// fails the call with ESRCH, and no process that took its PID is ever
// signalled. kill with a PID of 0 or less would signal a whole group of
// processes.
int send_char(char c, int mask)
{
	int sig = signal_for(c, mask);

#if ZN_HAVE_PIDFD
	if (g_client.srv_fd >= 0)
		return static_cast<int>(
		        syscall(SYS_pidfd_send_signal, g_client.srv_fd, sig, nullptr, 0));
#endif
	if (g_client.srv_pid <= 0) {
		errno = ESRCH;
		return -1;
	}
	return kill(g_client.srv_pid, sig);
}

void send_message(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	if (!g_client.text || g_client.done || g_client.kill_errno || !from_peer(info))
		return;
	if (g_client.started)
		g_client.acks++;
	g_client.started = true;
	next_bit();
}
