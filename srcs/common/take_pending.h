#ifndef TAKE_PENDING_H
#define TAKE_PENDING_H

#include <csignal>
#include <ctime>

// Takes one of the signals of set that is pending now, without waiting:
// its number, or -1 (errno EAGAIN) when none is. One system call, which
// returns what the kernel says of the sender, as sigwaitinfo does, and
// builds no handler frame.
inline int take_pending(const sigset_t *set, siginfo_t *info)
{
	static constexpr struct timespec k_no_wait = {0, 0};

	return sigtimedwait(set, info, &k_no_wait);
}

#endif
