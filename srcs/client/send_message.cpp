#include "client.h"
#include "protocol.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Signal safety: the handler runs with SIGUSR1 blocked, so it never
// nests; it calls only the pidfd_send_signal(2) system call, or kill(2),
// both async-signal-safe, and saves and restores errno around them. main
// reads only the volatile sig_atomic_t fields, and only after init_client
// has filled the record.

namespace {

int signal_for(char c, int mask)
{
	return (c & mask) ? k_sig_one : k_sig_zero;
}

// The start signal comes from this process, once, before the first bit;
// every later SIGUSR1 counts only when the server sent it. Only a signal
// sent with kill or tgkill carries a sender PID the kernel filled in;
// with sigqueue the sender writes it itself.
bool from_peer(const siginfo_t *info)
{
	bool vouched = info->si_code == SI_USER;
#if ZN_HAVE_SI_TKILL
	vouched = vouched || info->si_code == SI_TKILL;
#endif
	if (!vouched)
		return false;
	return info->si_pid == (g_client.started ? g_client.srv_pid : g_client.self_pid);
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
	int saved_errno = errno;

	(void)sig_num;
	(void)context;
	if (g_client.text && !g_client.done && !g_client.kill_errno && from_peer(info)) {
		if (g_client.started)
			g_client.acks = g_client.acks + 1;
		g_client.started = 1;
		next_bit();
	}
	errno = saved_errno;
}
