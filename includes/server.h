#ifndef SERVER_H
#define SERVER_H

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// No sender: the server is free. Only a bit whose sender the kernel names
// with a PID above 0 is ever counted, so 0 names nobody.
constexpr pid_t k_no_sender = 0;
// Senders remembered while another one is served; one beyond these is
// not acknowledged, and its client gives up in time.
constexpr int k_waiters_max = 64;
// Room for the senders that lost the server for silence and still exist
// (senders.cpp holds the limit on how many it remembers).
constexpr int k_ignored_room = 64;
// The exit status of a server that cannot start or cannot write.
constexpr int k_exit_failure = 1;

// A sender the server remembers. Where the kernel has pidfds, fd stays
// bound to the one process that sent, even after it has ended and its PID
// has gone to another process; otherwise fd is -1 and only the PID is
// known.
struct s_sender {
	pid_t pid;
	int fd;
};

struct s_waiter {
	s_sender who;
	int bit;            // the first bit of its message, taken when it is served
	long long since_ns; // when it arrived, on the monotonic clock
};

// main alone touches the record: it takes each signal itself, from a
// mask that keeps the server's signals blocked for its whole life, and
// calls the function of that signal. No handler runs.
struct s_server {
	uint32_t count_bits; // bits of the current character taken so far
	char character;      // the character being built, from bit 6 down

	s_sender owner;        // the sender being served; pid k_no_sender if none
	uint32_t written;      // characters of the owner's message written
	long long last_bit_ns; // when the owner's last bit came

	s_waiter waiters[k_waiters_max]; // in order of arrival
	int n_waiters;
	s_sender ignored[k_ignored_room]; // oldest first
	int n_ignored;

	bool ticking;    // the tick timer is armed
	bool use_pidfds; // the kernel has pidfds

	// A bit of a sender that has ended, or of a new process that got its
	// PID: nobody can tell which, so it was dropped, and so is any bit
	// of that PID that was already waiting to be delivered then.
	pid_t stale_pid;
	int stale_sigs; // of those waiting bits, as pending_bits gives them

	int write_errno; // a write to standard output failed: nobody is served
	unsigned strays; // bit signals whose sender is not vouched for
};
typedef struct s_server t_server;

extern t_server g_server;

// The function of each of the server's signals, called by main with
// what the kernel said of the signal.
void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);

// Taking the signals (take_signals.cpp): take_signals once, at start,
// blocks the server's signals for good; next_signal then takes one at a
// time, watching for it a moment before it sleeps when that pays.
bool take_signals();
int next_signal(siginfo_t *info);
// How main waits for the next signal, from the two ways the system gives:
// a look that does not wait, and a sleep (signal_wait.cpp).
int poll_signal(siginfo_t *info);
int wait_signal(siginfo_t *info);
void begin_watch();
void end_watch();

// Following the sender to its CPU (follow.cpp): a look at most every
// k_cpu_look_ms while a sender is served.
void follow_sender();
bool following();
// The sender is held to a CPU that the server keeps off.
bool apart_from_sender();
long long clock_ns();

// The character in progress.
// Starts an empty character: no bit of it taken yet.
void init_message();
// Puts bit (1 or 0) in the character at the place of the next bit.
void record_bit(int bit);
// Writes the finished character (all seven bits in) and starts the next; false if that failed.
bool send_char();
// Writes c to standard output; on failure, false, and from then on the server serves nobody.
bool put_byte(char c);

// Ownership of the server by one sender at a time.
void take_bit(pid_t from, int bit);
void watch_senders();
void keep_watch();

// The sender tables.
bool remember_waiter(pid_t pid, int bit);
bool next_waiter(s_waiter *out);
bool is_ignored(pid_t pid);
void distrust_pending(pid_t pid);

// The three signals of the server: the two bits and the tick.
constexpr int k_sig_tick = SIGALRM;
void server_signals(sigset_t *set);
// Which bit signals wait to be delivered: k_pending_one for SIGUSR1,
// k_pending_zero for SIGUSR2. Async-signal-safe.
constexpr int k_pending_one = 1;
constexpr int k_pending_zero = 2;
int pending_bits();
bool ignore_sender(s_sender *who);
void age_senders(long long now);

// One sender's process.
bool open_sender(s_sender *who, pid_t pid);
void close_sender(s_sender *who);
bool sender_gone(const s_sender *who);
bool acknowledge(const s_sender *who);

// The watch's timer: create_tick once at start, then arm_tick for a
// SIGALRM first_ms later, and every every_ms after that unless it is 0.
bool create_tick();
bool arm_tick(long first_ms, long every_ms);

#endif
