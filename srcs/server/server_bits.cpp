#include "ownership.h"
#include "server.h"
#include "vouched.h"

// What each bit signal does. main takes the signal and calls its
// function with what the kernel said of it. A bit whose sender the
// kernel does not vouch for changes nothing at all.

namespace {

void on_bit(const siginfo_t *info, int bit)
{
	if (vouched_for(info))
		take_bit(info->si_pid, bit);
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
