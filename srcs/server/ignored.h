#ifndef IGNORED_H
#define IGNORED_H

#include "process.h"

#include <sys/types.h>

// The senders that lost the server for silence and still exist, which
// are not taken back in the middle of their message (ignored.cpp).
// ignore_sender takes over who's descriptor, false when there is no
// room; is_ignored says whether a bit of pid is to be dropped;
// forget_gone_ignored forgets those that have ended.
bool ignore_sender(t_process *who);
bool is_ignored(pid_t pid);
void forget_gone_ignored();

#endif
