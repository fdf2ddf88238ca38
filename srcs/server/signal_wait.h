#ifndef SIGNAL_WAIT_H
#define SIGNAL_WAIT_H

#include <csignal>

// How main waits for its next signal (signal_wait.cpp; the benchmark
// builds another way): a look that does not wait, between begin_watch
// and end_watch, and a sleep. Each gives the signal's number, or 0.
int poll_signal(siginfo_t *info);
int wait_signal(siginfo_t *info);
void begin_watch();
void end_watch();

#endif
