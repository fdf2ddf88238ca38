#ifndef CLIENT_SIGNALS_H
#define CLIENT_SIGNALS_H

#include <csignal>

// The client's signals (client_signals.cpp): take_client_signals, first in main,
// blocks them for good. A blocking call that is no signal wait lets the
// alarm and the interrupts in around itself, between let_signals_in and
// shut_signals_out (ppoll takes open_mask for the same); then
// caught_interrupt says which interrupt came meanwhile, or 0.
bool take_client_signals();
const sigset_t *client_signals();
bool is_interrupt(int sig);
const sigset_t *open_mask();
void let_signals_in();
void shut_signals_out();
bool interrupt_noted();
int caught_interrupt();

#endif
