#ifndef SERVER_SIGNAL_WAIT_H
#define SERVER_SIGNAL_WAIT_H

#include <csignal>

// How main takes its next signal (server_signal_wait.cpp; the benchmark
// builds another way): a look, which takes one that is pending and does
// not wait, and a sleep until one comes. Each gives the signal's number,
// or 0. main's watch (server_signals.cpp) looks again and again before it
// sleeps.
int look_for_signal(siginfo_t *info);
int wait_signal(siginfo_t *info);

#endif
