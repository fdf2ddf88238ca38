#ifndef OWNERSHIP_H
#define OWNERSHIP_H

#include "process.h"

#include <sys/types.h>

// No sender: the server is free. Only a bit whose sender the kernel names
// with a PID above 0 is ever counted, so 0 names nobody.
constexpr pid_t k_no_sender = 0;

// One sender at a time (ownership.cpp). init_ownership, at start, leaves
// nobody served, waiting or ignored, with senders known by their pidfds
// where pidfds is true. take_bit takes a bit that the kernel vouches came
// from that PID, or, from k_no_sender, a signal of a bit's kind that is
// no bit; watch_senders is the work of each tick; served_sender is the
// sender being served (pid k_no_sender: none).
void init_ownership(bool pidfds);
void take_bit(pid_t from, int bit);
void watch_senders();
const t_process *served_sender();
// A bit of pid that nobody can tell from a bit of a process that had the
// PID before: it is dropped, with any of that PID already pending.
void distrust_pending(pid_t pid);

#endif
