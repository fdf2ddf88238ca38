#ifndef CLIENT_H
#define CLIENT_H

#include <csignal>
#include <cstddef>
#include <sys/types.h>

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

// The transfer, shared by main and the acknowledgement handler. main
// fills it before the first signal; after that only the handler changes
// it. main reads the volatile fields, which the handler writes, and the
// fields that nobody writes after init_client: srv_pid, srv_fd,
// self_pid, text.
struct s_client {
	int mask;       // the mask of the bit sent next, after the shift
	int count_char; // index in text of the character being sent
	int srv_pid;
	int srv_fd;                 // the server's pidfd, or -1: the bits then go by PID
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
// Fills g_client for a transfer of msg to the server pid, whose pidfd is
// pidfd (or -1).
void init_client(int pid, int pidfd, const char *msg);
// The handler of SIGUSR1: takes the start signal and each acknowledgement,
// and sends the next bit.
void send_message(int sig_num, siginfo_t *info, void *context);
// Sends one bit, the bit of c under mask, to the server: 0, or -1 and
// errno.
int send_char(char c, int mask);

// Argument checks.
bool pid_in_range(const char *s);
long first_high_byte(const char *s);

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
bool server_gone(const t_watch *watch, long wait_ms);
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
// Whether the progress line is on the screen, for the interrupt handler.
extern volatile sig_atomic_t g_progress_shown;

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

// SIGINT, SIGTERM and SIGHUP: an interrupted client erases its progress
// line, removes its ticket, says so and exits with 128 + the signal
// (interrupt.cpp). msg gives the number of bits in the transfer. The
// ticket is made and removed between hold_interrupts and
// release_interrupts, which hands the handler turn's ticket, or none.
void catch_interrupts(const char *msg);
void hold_interrupts();
void release_interrupts(const t_turn *turn);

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
void hold_cpu(long long now);
void check_cpu(long long now);

// The client's own timer (alarm.cpp): a SIGALRM every every_ms (0:
// none), which interrupts a blocking wait so that main can look at its
// bounds.
void catch_alarm();
void set_alarm(long every_ms);

// The monotonic clock, in milliseconds.
long long now_ms();

// Failure reports: one line on standard error, and the exit status.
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
