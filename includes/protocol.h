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
// The greatest character that travels whole; a byte above it would
// arrive altered.
constexpr unsigned k_char_max = (1U << k_bits_per_char) - 1;

// The sender's mask of the bit it sends next. It starts one place above
// the top bit of a character: it is shifted before every bit, and set
// back to k_mask_top when the shift leaves 0. The receiver puts the
// bits it counts in at the same places.
constexpr int k_mask_top = 1 << (k_bits_per_char - 1);
constexpr int k_mask_start = k_mask_top << 1;
static_assert(k_mask_start == 128 && k_mask_top == 64, "the masks of seven bits");

// The signal a bit of c under mask travels as.
constexpr int signal_for(char c, int mask)
{
	return (c & mask) ? k_sig_one : k_sig_zero;
}

// A signal is pending at most once: one that comes while another of its
// kind waits at the process is dropped, and the kernel delivers the first
// with its sender. So another process's SIGUSR1 or SIGUSR2 that reaches
// the server just before a bit of that kind takes the bit's place, and
// the bit is lost: the server neither counts nor answers a signal whose
// sender is not the client. Another process's SIGUSR1 that reaches the
// client just before an answer takes the answer's place. The rules that
// see and mend such a loss refer here.

// Besides the bits, and no part of their exchange: a client may ask the
// server to look at its senders at once, as its tick does. The signal's
// default action is to be ignored, so that it ends, stops or wakes no
// process that is no server and does not catch it.
constexpr int k_sig_look = SIGURG;

// Nor a signal: each program reads where the other may run, from its CPU
// affinity (held_cpu, cpu_sets.h). A client held to one CPU sleeps for
// each answer, and the server it sends to follows it to that CPU, where
// each signal wakes a process on the CPU that is already awake; a client
// held to no single CPU spins on a CPU of its own, and the server watches
// for each bit from wherever it runs. A server held to the client's one
// CPU is with it there.

#endif
