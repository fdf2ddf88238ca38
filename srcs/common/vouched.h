#ifndef VOUCHED_H
#define VOUCHED_H

#include <csignal>

// Whether the kernel itself named the signal's sender: it fills in the
// sender of a signal sent with kill(2), tgkill(2) or pidfd_send_signal(2),
// and refuses those codes from rt_sigqueueinfo(2) aimed at another
// process; with any other code the sender wrote its PID itself. A sender
// outside the receiver's PID namespace has no PID there: the kernel
// reports 0, which names no process that could be answered.
bool vouched_for(const siginfo_t *info);

#endif
