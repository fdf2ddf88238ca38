#ifndef SERVER_H
#define SERVER_H

#include "process.h"

#include <csignal>
#include <cstdint>
#include <sys/types.h>

// No sender: the server is free. Only a bit whose sender the kernel names
// with a PID above 0 is ever counted, so 0 names nobody.
constexpr pid_t k_no_sender = 0;
// Senders remembered while another one is served; one beyond these is
// not acknowledged, and its client gives up in time.
constexpr int k_waiters_max = 64;
// Room for the senders that lost the server for silence and still exist
// (ignored.cpp holds the limit on how many it remembers).
constexpr int k_ignored_room = 64;

// A sender waiting for its turn.
struct s_waiter {
	t_process who;
	int bit;            // the first bit of its message, taken when it is served
	long long since_ns; // when it arrived, on the monotonic clock
};
typedef struct s_waiter t_waiter;

// main alone touches the record: it takes each signal itself, from a
// mask that keeps the server's signals blocked for its whole life, and
// calls the function of that signal. No handler runs.
struct s_server {
	uint32_t count_bits; // bits of the current character taken so far
	char character;      // the character being built, from bit 6 down

	t_process owner;       // the sender being served; pid k_no_sender if none
	uint32_t written;      // characters of the owner's message written
	long long last_bit_ns; // when the owner's last bit came

	t_waiter waiters[k_waiters_max]; // in order of arrival
	int n_waiters;
	t_process ignored[k_ignored_room]; // oldest first
	int n_ignored;

	bool ticking;    // the tick timer is armed
	bool use_pidfds; // the kernel has pidfds

	// A bit of a sender that has ended, or of a new process that got its
	// PID: nobody can tell which, so it was dropped, and so is any bit
	// of that PID that was already waiting to be delivered then.
	pid_t stale_pid;
	int stale_sigs; // of those waiting bits, as pending_bits gives them

	int write_errno; // a write to standard output failed: nobody is served
};
typedef struct s_server t_server;

extern t_server g_server;

// The function of each bit signal, called by main with what the kernel
// said of the signal (server_bits.cpp).
void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);

// The character in progress (character.cpp): init_message starts an empty
// one; send_char writes the finished one (all seven bits in) and starts
// the next, false if that failed.
void init_message();
bool send_char();

#endif
