#ifndef SERVER_SIGNALS_H
#define SERVER_SIGNALS_H

#include "protocol.h"

#include <csignal>

// The server's four signals: the two bits, its tick and a client's call
// to look at its senders as the tick does (server_signals.cpp).
constexpr int k_sig_tick = SIGALRM;
void server_signals(sigset_t *set);
// Once, at start: blocks them for good.
bool take_server_signals();
// Takes the next of them, watching for it a moment before it sleeps
// where that pays: its number, or 0.
int next_signal(siginfo_t *info);
// Which bit signals wait to be delivered: k_pending_one for SIGUSR1,
// k_pending_zero for SIGUSR2.
constexpr int k_pending_one = 1;
constexpr int k_pending_zero = 2;
int pending_bits();

#endif
