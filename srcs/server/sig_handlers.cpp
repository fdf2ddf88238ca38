#include "server.h"
#include "zn_config.h"

#include <csignal>

// What each bit signal does. main takes the signal and calls its
// function with what the kernel said of it.

namespace {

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
// only counts it as a stray (follow.cpp).
void on_bit(const siginfo_t *info, int bit)
{
	if (vouched_for(info))
		take_bit(info->si_pid, bit);
	else
		g_server.strays++;
}

} // namespace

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
