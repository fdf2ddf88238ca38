#ifndef OWNERSHIP_H
#define OWNERSHIP_H

#include <sys/types.h>

// One sender at a time (ownership.cpp). take_bit takes a bit that the
// kernel vouches came from that PID; watch_senders is the work of each
// tick.
void take_bit(pid_t from, int bit);
void watch_senders();
// A bit of pid that nobody can tell from a bit of a process that had the
// PID before: it is dropped, with any of that PID already pending.
void distrust_pending(pid_t pid);

#endif
