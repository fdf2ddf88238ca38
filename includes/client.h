#ifndef CLIENT_H
#define CLIENT_H

#include <csignal>

// The transfer. main fills it before the first signal; after that only
// send_message changes it, each time main takes an acknowledgement, and
// send_again where a send fails: main
// takes every signal itself, and nothing changes the record from outside
// main's flow.
struct s_client {
	int mask;       // the mask of the bit sent next, after the shift
	int count_char; // index in text of the character being sent
	int srv_pid;
	const char *text; // the message, in the argument vector
	int done;         // 1: the terminator's last bit is acknowledged

	pid_t self_pid;
	bool started; // the start signal has been taken
	long acks;    // acknowledgements taken
	// The last SIGUSR1 that did not come from the server: its sender, as
	// the kernel names it (0 when it does not), and the acknowledgements
	// taken when it came (-1: none came).
	pid_t stray_pid;
	long stray_at;
	int kill_errno; // errno of a failed kill, or 0
	int kill_sig;   // the signal that kill failed to send
};
typedef struct s_client t_client;

extern t_client g_client;

int usage();
// Fills g_client for a transfer of msg to the server pid.
void init_client(int pid, const char *msg);
// Called by main for each SIGUSR1 it takes: the start signal and each
// acknowledgement. Sends the next bit.
void send_message(int sig_num, siginfo_t *info, void *context);
// Sends one bit, the bit of c under mask, to the server that main
// watches (server_process.h): 0, or -1 and errno.
int send_char(char c, int mask);
// Sends the last bit again, which the server is known not to have taken.
void send_again();
// The signal the last bit travels as.
int signal_of_bit();

#endif
