#include "ownership.h"
#include "server.h"
#include "vouched.h"

// What each bit signal does. main takes the signal and calls its
// function with what the kernel said of it. A signal whose sender the
// kernel does not vouch for is no bit: it is neither counted, written
// nor answered, and only stops being pending.

namespace {

void on_bit(const siginfo_t *info, int bit)
{
	take_bit(vouched_for(info) ? info->si_pid : k_no_sender, bit);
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
