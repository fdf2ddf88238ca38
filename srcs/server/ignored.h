#ifndef IGNORED_H
#define IGNORED_H

#include "process.h"

#include <sys/types.h>

// The senders that lost the server for silence and still exist, which
// are not taken back in the middle of their message (ignored.cpp), at
// most k_ignored_max (bounds.h). ignore_sender takes over who's
// descriptor, false when there is no room; is_ignored says whether a bit
// of pid is to be dropped; forget_gone_ignored forgets those that have
// ended, and forget_ignored all of them. ignored_fds puts their pidfds
// in fds, which has room for all: how many.
bool ignore_sender(t_process *who);
bool is_ignored(pid_t pid);
void forget_gone_ignored();
void forget_ignored();
bool anybody_ignored();
int ignored_fds(int *fds);

#endif
