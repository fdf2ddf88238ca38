#ifndef CLIENT_H
#define CLIENT_H

#include <csignal>
#include <sys/types.h>

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

// The transfer, shared by main and the acknowledgement handler. main
// fills it before the first signal; after that only the handler changes
// it. main reads the volatile fields, which the handler writes, and the
// fields that nobody writes after init_client: srv_pid, self_pid, text.
struct s_client {
	int mask;       // the mask of the bit sent next, after the shift
	int count_char; // index in text of the character being sent
	int srv_pid;
	const char *text;           // the message, in the argument vector
	volatile sig_atomic_t done; // the terminator's last bit is acknowledged

	int self_pid;
	volatile sig_atomic_t started;    // the start signal has been taken
	volatile sig_atomic_t acks;       // acknowledgements taken
	volatile sig_atomic_t kill_errno; // errno of a failed kill, or 0
	volatile sig_atomic_t kill_sig;   // the signal that kill failed to send
};
typedef struct s_client t_client;

extern t_client g_client;

int usage();
// Fills g_client for a transfer of msg to the server pid.
void init_client(int pid, const char *msg);
// The handler of SIGUSR1: takes the start signal and each acknowledgement,
// and sends the next bit.
void send_message(int sig_num, siginfo_t *info, void *context);
// Sends one bit, the bit of c under mask, to the server: 0 or kill's -1.
int send_char(char c, int mask, int server_pid);

// Argument checks.
bool pid_in_range(const char *s);
long first_high_byte(const char *s);

// Whether the server process still exists: a pidfd where the kernel has
// them, which also sees a server that has died but not yet been reaped,
// and kill(pid, 0) otherwise.
struct s_watch {
	int pid;
	int pidfd;
};
typedef struct s_watch t_watch;

void watch_server(t_watch *watch, int pid);
bool server_gone(const t_watch *watch, long wait_ms);
void unwatch_server(t_watch *watch);

// Clients of one server take turns in order of arrival: each takes a
// numbered ticket, a file in a directory of the user's own, holds a lock
// on it until its message is done, and waits for the ticket before its
// own (take_turn.cpp).
enum e_turn { TURN_TAKEN, TURN_WITHOUT_LOCK, TURN_BUSY, TURN_SERVER_GONE, TURN_PASSED };
struct s_turn {
	int dir_fd;
	int fd;               // our ticket, locked; -1 without one
	long long number;     // our ticket's number
	char name[48];        // our ticket's name
	char dir[256];        // the directory
	const char *why_none; // why there is no lock, or null
};
typedef struct s_turn t_turn;

int open_lock_dir(t_turn *turn);
e_turn take_turn(t_turn *turn, const t_watch *watch, long long deadline_ms);
void keep_turn(const t_turn *turn, long long now);
void give_turn(t_turn *turn);

// The transfer: sends the start signal, then waits for the
// acknowledgements while the handler sends the bits.
enum e_wait { WAIT_DONE, WAIT_KILL_FAILED, WAIT_SERVER_GONE, WAIT_NO_FIRST_ACK, WAIT_NO_ACK };
e_wait wait_for_acks(const t_watch *watch, const t_turn *turn, long long deadline_ms);

// The CPU the client sends from (cpu_hold.cpp): held before the first
// bit, and looked at again at each beat.
void hold_cpu(long long now);
void check_cpu(long long now);

// The client's own timer (alarm.cpp): a SIGALRM every every_ms (0:
// none), which interrupts a blocking wait so that main can look at its
// bounds.
void catch_alarm();
void set_alarm(long every_ms);

// The monotonic clock, in milliseconds.
long long now_ms();

// The progress line on a terminal.
struct s_progress {
	bool on;
	bool shown;
	long long start_ms;
	long long next_ms;
	long total;
};
typedef struct s_progress t_progress;

void progress_start(t_progress *p, long long now, long total);
void progress_update(t_progress *p, long long now, long bits_acked);
void progress_end(t_progress *p);

// Failure reports: one line on standard error, and the exit status.
int report_bad_pid(const char *arg);
int report_own_pid(int pid);
int report_high_byte(const char *msg, long index);
int report_cannot_signal(int pid, int err);
int report_turn(e_turn got, int pid);
int report_wait(e_wait outcome, int pid, const t_turn *turn);

#endif
