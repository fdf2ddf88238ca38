#ifndef PROTOCOL_H
#define PROTOCOL_H

#include <csignal>

// The signal link both programs speak. A character travels as its seven
// low bits, the most significant first, one signal per bit; a zero
// character ends a message. Every bit is answered with k_sig_ack to the
// process that sent it, and the sender waits for that answer before it
// sends the next bit.

constexpr int k_sig_one = SIGUSR1;
constexpr int k_sig_zero = SIGUSR2;
constexpr int k_sig_ack = SIGUSR1;

constexpr unsigned k_bits_per_char = 7;
constexpr char k_terminator = 0;

// Besides the bits, and no part of their exchange: a client may ask the
// server to look at its senders at once, as its tick does. The signal's
// default action is to be ignored, so that it ends, stops or wakes no
// process that is no server and does not catch it.
constexpr int k_sig_look = SIGURG;

#endif
