#include "server.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>

// Signal safety of the three handlers: each one runs with SIGUSR1,
// SIGUSR2 and SIGALRM blocked, so they never nest and the plain fields of
// g_server are never seen half changed. Everything they reach calls only
// write(2), poll(2), kill(2), clock_gettime(2), close(2), sigpending(2),
// timer_settime(2) or setitimer(2), and the pidfd_open(2) and
// pidfd_send_signal(2) system calls, all async-signal-safe; none
// allocates or takes a lock. Those calls may
// change errno, which the interrupted code may be about to read, so it is
// saved and restored. The fields main reads are volatile sig_atomic_t.

namespace {

// main only looks whether events changed. The mask keeps the count
// within sig_atomic_t, whose overflow would be undefined.
void note_event()
{
	g_server.events = (g_server.events + 1) & 0x3fffffff;
}

// The kernel itself fills in the sender of a signal sent with kill(2),
// tgkill(2) or pidfd_send_signal(2), and refuses those codes from
// rt_sigqueueinfo(2) aimed at another process; with any other code the
// sender wrote its PID itself. A sender outside our PID namespace has no
// PID here: the kernel reports 0, which names no process we could answer.
bool vouched_for(const siginfo_t *info)
{
	bool kernel = info->si_code == SI_USER;
#if ZN_HAVE_SI_TKILL
	kernel = kernel || info->si_code == SI_TKILL;
#endif
	return kernel && info->si_pid > 0;
}

// A bit whose sender is not vouched for changes nothing at all; main
// only learns that such a stray came (follow.cpp).
void on_bit(const siginfo_t *info, int bit)
{
	int saved_errno = errno;

	if (vouched_for(info)) {
		take_bit(info->si_pid, bit);
		note_event();
	} else
		g_server.strays = (g_server.strays + 1) & 0x3fffffff;
	errno = saved_errno;
}

} // namespace

void server_signals(sigset_t *set)
{
	sigemptyset(set);
	sigaddset(set, SIGUSR1);
	sigaddset(set, SIGUSR2);
	sigaddset(set, SIGALRM);
}

int pending_bits()
{
	sigset_t pending;

	sigpending(&pending);
	return (sigismember(&pending, SIGUSR1) == 1 ? k_pending_one : 0) |
	       (sigismember(&pending, SIGUSR2) == 1 ? k_pending_zero : 0);
}

// A 1 bit.
void sig_handler_1(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	on_bit(info, 1);
}

// A 0 bit.
void sig_handler_2(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	on_bit(info, 0);
}

// The watch's tick. Anybody may send a SIGALRM, with any code; the watch goes by the
// clock, so such a signal only makes it look early.
void sig_handler_tick(int sig_num, siginfo_t *info, void *context)
{
	int saved_errno = errno;

	(void)sig_num;
	(void)info;
	(void)context;
	watch_senders();
	note_event();
	errno = saved_errno;
}
