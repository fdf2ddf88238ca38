#ifndef SERVER_H
#define SERVER_H

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// No sender: the server is free. A PID of 0 is a real sender (one outside
// the server's PID namespace), so it cannot mark the free state.
constexpr pid_t k_no_sender = -1;
// Senders remembered while another one is served; one beyond these is
// not acknowledged, and its client gives up in time.
constexpr int k_waiters_max = 64;
// Senders that lost the server for silence and still exist.
constexpr int k_ignored_max = 64;

struct s_waiter {
	pid_t pid;
	int bit;        // the first bit of its message, taken when it is served
	long waited_ms; // how long it has waited, to the tick
};

// Every field but events is touched only inside the three signal handlers
// (and by main before it installs them). The handlers block one another,
// each one's mask holding the other two signals, so no two ever run at
// once and these fields need no more than plain types. main reads events
// and serving alone, while it waits, and rest_until_ns is main's own.
struct s_server {
	uint32_t count_bits; // bits of the current character taken so far
	char character;      // the character being built, from bit 6 down

	pid_t owner;           // the sender being served, or k_no_sender
	uint32_t written;      // characters of the owner's message written
	uint32_t owner_bits;   // bits taken from the owner, for the silence watch
	uint32_t watched_bits; // owner_bits at the last tick
	long quiet_ms;         // how long the owner has been silent

	s_waiter waiters[k_waiters_max]; // in order of arrival
	int n_waiters;
	pid_t ignored[k_ignored_max]; // oldest first
	int n_ignored;

	int ticking; // the tick timer is armed

	volatile sig_atomic_t events;  // raised by every handler
	volatile sig_atomic_t serving; // a sender owns the server

	long long rest_until_ns; // main's own: no watching before this time
	long long crowded_ns;    // main's own: when it last saw a sign of it
};
typedef struct s_server t_server;

extern t_server g_server;

void init_message();
void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);
void sig_handler_tick(int sig_num, siginfo_t *info, void *context);
void send_char();
void wait_for_signals();

// Ownership of the server by one sender at a time.
void take_bit(pid_t from, int bit);
void watch_senders();
void keep_watch();

// The sender tables.
bool remember_waiter(pid_t pid, int bit);
bool next_waiter(s_waiter *out);
bool is_ignored(pid_t pid);
void ignore_sender(pid_t pid);
void age_senders();

bool process_gone(pid_t pid);

// The watch's timer: create_tick once at start, then arm_tick(ms) for one
// SIGALRM ms later.
bool create_tick();
bool arm_tick(long ms);

#endif
