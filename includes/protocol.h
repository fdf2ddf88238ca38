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

#endif
