#ifndef PROCESS_H
#define PROCESS_H

#include <cstddef>
#include <sys/types.h>

// The most digits of a PID in decimal: a pid_t has 32 bits, and only one
// above 0 names a process.
constexpr size_t k_pid_digits_max = 10;

// A process as both programs know each other: by a pidfd where the
// kernel has them, and by its PID alone otherwise (fd -1). A PID names a
// process only while it exists; once it has ended and been reaped, the
// kernel may give the PID to a new one. A pidfd names the process
// itself: a signal sent through it never reaches the new one, and it
// turns readable once the process has ended, even while it is a zombie.
struct s_process {
	pid_t pid; // 0 for nobody
	int fd;
};
typedef struct s_process t_process;

// Whether this kernel gives pidfds at all.
bool pidfds_exist();
// Takes pid as a process: 0, or why it has no pidfd of it (an errno: ESRCH
// gone, ENOSYS or EPERM no pidfds here, EMFILE...), in which case it holds
// the PID alone. With pidfd false it holds the PID alone, and that is no
// failure.
int process_open(t_process *p, pid_t pid, bool pidfd);
// Sends sig: 0, or -1 and errno. Through a pidfd, a process that has
// ended fails with ESRCH even once its PID is another's; by PID, a PID of
// 0 or less, which kill(2) would take for a whole group, reaches nobody.
int process_signal(const t_process *p, int sig);
// Whether the process has ended, without waiting; held by its PID alone,
// whether no process has that PID now.
bool process_gone(const t_process *p);
void process_close(t_process *p);

#endif
