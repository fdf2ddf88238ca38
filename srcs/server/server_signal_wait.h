#ifndef SERVER_SIGNAL_WAIT_H
#define SERVER_SIGNAL_WAIT_H

#include <csignal>

// How main waits for its next signal (server_signal_wait.cpp; the
// benchmark builds another way): a watch, which looks for it again and
// again without waiting for as long as keep_watching (server_signals.cpp)
// says between two looks, and a sleep. Each gives the signal's number,
// or 0.
int watch_signal(siginfo_t *info);
int wait_signal(siginfo_t *info);
bool keep_watching();

#endif
