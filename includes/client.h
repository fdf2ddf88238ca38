#ifndef CLIENT_H
#define CLIENT_H

#include <csignal>
#include <cstddef>
#include <sys/types.h>

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

// The transfer. main fills it before the first signal; after that only
// send_message changes it, each time main takes an acknowledgement.
struct s_client {
	int mask;       // the mask of the bit sent next, after the shift
	int count_char; // index in text of the character being sent
	int srv_pid;
	int srv_fd;                 // the server's pidfd, or -1: the bits then go by PID
	const char *text;           // the message, in the argument vector
	volatile sig_atomic_t done; // the terminator's last bit is acknowledged

	int self_pid;
	bool started;   // the start signal has been taken
	long acks;      // acknowledgements taken
	int kill_errno; // errno of a failed kill, or 0
	int kill_sig;   // the signal that kill failed to send
	// While the message travels: the longest time between two looks at
	// the clock, which its own timer keeps short while the client runs,
	// and whether a SIGCONT came: the client was stopped.
	long long away_ms;
	bool continued;
};
typedef struct s_client t_client;

extern t_client g_client;

int usage();
// Fills g_client for a transfer of msg to the server pid, whose pidfd is
// pidfd (or -1).
void init_client(int pid, int pidfd, const char *msg);
// Called by main for each SIGUSR1 it takes: the start signal and each
// acknowledgement. Sends the next bit.
void send_message(int sig_num, siginfo_t *info, void *context);
// Sends one bit, the bit of c under mask, to the server: 0, or -1 and
// errno.
int send_char(char c, int mask);

// Argument checks.
bool pid_in_range(const char *s);
long first_high_byte(const char *s);

struct s_turn;
typedef struct s_turn t_turn;

// The server process: a pidfd where the kernel has them, which also sees
// a server that has died but not yet been reaped, and kill(pid, 0)
// otherwise.
struct s_watch {
	int pid;
	int pidfd;
	int open_errno; // why there is no pidfd where there should be one, or 0
};
typedef struct s_watch t_watch;

void watch_server(t_watch *watch, int pid);
// Whether the server has ended, without waiting.
bool server_gone(const t_watch *watch);
// Waits up to wait_ms for the server to end, letting the alarm and the
// interrupts in meanwhile: whether it has ended.
bool server_gone_within(const t_watch *watch, long wait_ms, const t_turn *turn);
void unwatch_server(t_watch *watch);

// A process's status in /proc (proc_status.cpp).
struct s_status {
	char text[16384];
	size_t len;
};
typedef struct s_status t_status;

// 0, or the errno of the failure (ENOSYS without /proc).
int read_status(int pid, t_status *st);
bool status_field(const t_status *st, const char *name, int index, int base,
                  unsigned long long *value);
bool status_has_signal(const t_status *st, const char *name, int sig);

// Before the first bit: 0 when the server can be sent to, else the exit
// status, once the reason is reported (check_server.cpp).
int check_server(const t_watch *watch);

// The progress line on a terminal.
struct s_progress {
	bool on;
	long long start_ms;
	long long next_ms;
	long total;
};
typedef struct s_progress t_progress;

void progress_start(t_progress *p, long long now, long total);
void progress_update(t_progress *p, long long now, long bits_acked);
// What it waits for, in place of the count, once it has waited a second.
void progress_wait(t_progress *p, long long now, const char *what);
void progress_end(t_progress *p);
// Whether the progress line is on the screen.
extern bool g_progress_shown;

// Text and decimal numbers put into a buffer; each returns the end.
char *put_text(char *at, const char *s);
char *put_number(char *at, long n);

// Clients of one server take turns in order of arrival: each takes a
// numbered ticket, a file in a directory of the user's own, holds a lock
// on it until its message is done, and waits for the ticket before its
// own (take_turn.cpp). TURN_ERROR: an error kept it from seeing the
// queue whole, and it has no turn.
enum e_turn { TURN_TAKEN, TURN_WITHOUT_LOCK, TURN_BUSY, TURN_SERVER_GONE, TURN_PASSED, TURN_ERROR };
struct s_turn {
	int dir_fd;
	int fd;               // our ticket, locked; -1 without one
	int spent_fd;         // the ticket ahead whose lock came, gone, or -1
	long long number;     // our ticket's number
	char name[48];        // our ticket's name
	char dir[256];        // the directory
	const char *why_none; // why there is no lock, or null
	int err;              // with TURN_ERROR: the errno,
	const char *err_what; // what failed,
	char err_path[320];   // and on what
	bool waited;          // another client was ever ahead of it
	long long ahead;      // how many were, at the last look
	t_progress progress;  // the line that says what it waits for
};
typedef struct s_turn t_turn;

// The client's signals (signals.cpp): take_signals, first in main,
// blocks them for good; take_signal takes the next (signal_wait.cpp).
// A blocking call that is no signal wait lets the alarm and the
// interrupts in around itself, between let_signals_in and
// shut_signals_out (ppoll takes open_mask for the same); then
// caught_interrupt says which interrupt came meanwhile, or 0.
bool take_signals();
const sigset_t *client_signals();
int take_signal(siginfo_t *info);
bool is_interrupt(int sig);
const sigset_t *open_mask();
void let_signals_in();
void shut_signals_out();
bool interrupt_noted();
int caught_interrupt();

// SIGINT, SIGTERM and SIGHUP, once main has taken one: the client erases
// its progress line, removes its ticket (turn may be null), says so and
// exits with 128 + the signal (interrupt.cpp).
[[noreturn]] void interrupted(int sig, const t_turn *turn);
// Ends the client if sig is an interrupt; returns otherwise.
void end_if_interrupt(int sig, const t_turn *turn);

int open_lock_dir(t_turn *turn);
e_turn take_turn(t_turn *turn, const t_watch *watch, long long deadline_ms);
void keep_turn(const t_turn *turn, long long now);
void give_turn(t_turn *turn);

// What a ticket holds (tickets.cpp).
struct s_ticket {
	long long alive_ms; // the monotonic clock, which every process shares
	long long passed;   // the clients behind it have gone ahead
};
typedef struct s_ticket t_ticket;

void name_of(char *buf, size_t size, int server, long long number);
bool read_ticket(int fd, t_ticket *t);
bool write_field(int fd, long long value, size_t at);
// Records errno as the error that ends the turn, on name (under the
// directory, or an absolute path): TURN_ERROR.
e_turn turn_error(t_turn *turn, const char *what, const char *name);
// Under the directory's lock: makes our ticket, numbered above every
// other of this server; *first tells whether there is none. TURN_TAKEN
// or TURN_ERROR.
e_turn take_ticket(t_turn *turn, int server, bool *first);
// The greatest number of a ticket of this server below below, or -1, in
// *found; and in turn->ahead, how many there are. TURN_TAKEN or
// TURN_ERROR.
e_turn greatest_below(t_turn *turn, int server, long long below, long long *found);

// Waits until the server has no bit pending, and keeps the ticket alive
// meanwhile (wait_for_quiet.cpp).
e_turn wait_for_quiet(t_turn *turn, const t_watch *watch, long long deadline_ms);

// The transfer: sends the start signal, then waits for the
// acknowledgements while the handler sends the bits.
enum e_wait { WAIT_DONE, WAIT_KILL_FAILED, WAIT_SERVER_GONE, WAIT_NO_FIRST_ACK, WAIT_NO_ACK };
e_wait wait_for_acks(const t_watch *watch, const t_turn *turn, long long deadline_ms);

// The CPU the client sends from (cpu_hold.cpp): held before the first
// bit, and looked at again while acknowledgements come.
void prepare_cpu_hold();
void hold_cpu(long long now);
void check_cpu(long long now);

// The client's own timer (alarm.cpp): a SIGALRM every every_ms (0:
// none), so that main looks at its bounds while it waits.
void set_alarm(long every_ms);

// The monotonic clock, in milliseconds.
long long now_ms();

// Failure reports: one line on standard error, and the exit status.
int report_cannot_block(int err);
int report_bad_pid(const char *arg);
int report_own_pid(int pid);
int report_high_byte(const char *msg, long index);
int report_cannot_signal(int pid, int err);
int report_cannot_watch(int pid, int err);
int report_cannot_read(const char *path, int err);
int report_cannot_answer(int pid, long server_uid, long our_uid);
int report_not_a_server(int pid, int sig);
// turn may be null, before there is one.
int report_turn(e_turn got, int pid, const t_turn *turn);
int report_wait(e_wait outcome, int pid, const t_turn *turn);

#endif
