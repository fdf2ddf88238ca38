#ifndef SERVER_STAND_INS_H
#define SERVER_STAND_INS_H

// Stand-ins, at link time, for what the server's state machine asks of
// the system (server_stand_ins.cpp): the processes it knows by pidfd or
// PID, the clock, its standard output, its pending signals and its tick.
// A test starts and ends processes, moves the clock and reads what was
// written and whom each answer reached.

#include <string>
#include <sys/types.h>
#include <vector>

// An answer, and the process it reached: the PID and which process of
// that PID (the first to have it is 1, a process that got it later 2).
struct s_answer {
	pid_t pid;
	int generation;
};
typedef struct s_answer t_answer;

// Everything back to a machine with no process, at time 1 s, with
// nothing written, pending or armed.
void stand_ins_reset();
// A new process with pid, which must have none now.
void start_process(pid_t pid);
// The process that has pid now ends (and is reaped): pid is free again.
void end_process(pid_t pid);
// Moves the monotonic clock on.
void advance_ms(long long ms);
// What the server wrote on its standard output.
const std::string &written();
// Every answer, in order.
const std::vector<t_answer> &answers();
// The answers that reached pid, whichever process had it.
int answers_to(pid_t pid);
// Writes fail from now on, with errno err (0: they succeed again).
void fail_writes(int err);
// What pending_bits says from now on.
void set_pending(int bits);
// How often the tick was armed.
int ticks_armed();
// Descriptors the server holds open.
int open_descriptors();

#endif
