#ifndef CLIENT_SIGNAL_WAIT_H
#define CLIENT_SIGNAL_WAIT_H

#include <csignal>

// Takes the next of the client's signals: its number, or 0
// (client_signal_wait.cpp, which sleeps for it; client_signal_wait_spin.cpp, which
// keeps looking, where the client holds no CPU; the benchmark builds
// another way).
int take_signal(siginfo_t *info);

#endif
