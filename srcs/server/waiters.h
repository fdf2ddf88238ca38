#ifndef WAITERS_H
#define WAITERS_H

#include "server.h"

// The senders that wait for their turn, in order of arrival
// (waiters.cpp). remember_waiter keeps a sender's first bit for when it
// is served; next_waiter hands the first of them over, with its
// descriptor; age_waiters forgets those that have ended or given up.
bool remember_waiter(pid_t pid, int bit);
bool next_waiter(t_waiter *out);
void age_waiters(long long now_ns);

#endif
