#ifndef WAITERS_H
#define WAITERS_H

#include "process.h"

#include <sys/types.h>

// A sender waiting for its turn.
struct s_waiter {
	t_process who;
	int bit;            // the first bit of its message, taken when it is served
	long long since_ns; // when it arrived, on the monotonic clock
};
typedef struct s_waiter t_waiter;

// The senders that wait for their turn, in order of arrival
// (waiters.cpp). remember_waiter keeps a sender's first bit for when it
// is served; next_waiter hands the first of them over, with its
// descriptor; age_waiters forgets those that have ended or given up, and
// forget_waiters all of them.
bool remember_waiter(pid_t pid, int bit);
bool next_waiter(t_waiter *out);
void age_waiters(long long now_ns);
void forget_waiters();
bool anybody_waits();

#endif
