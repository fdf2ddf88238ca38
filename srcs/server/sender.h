#ifndef SENDER_H
#define SENDER_H

#include "process.h"

#include <sys/types.h>

// How the server knows a sender (sender.cpp). init_senders, once at
// start, says whether the kernel has pidfds; a sender is then taken only
// where the kernel gives a pidfd of it: a sender the server cannot tell
// from a later holder of its PID is not taken.
void init_senders(bool pidfds);
bool open_sender(t_process *who, pid_t pid);
// Fails when the sender has ended; through a pidfd, also when its PID now
// belongs to another process. Either way the signal reaches nobody else.
bool acknowledge(const t_process *who);

#endif
