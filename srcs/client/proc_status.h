#ifndef PROC_STATUS_H
#define PROC_STATUS_H

#include "process.h"

#include <cstddef>
#include <sys/types.h>

// "/proc/", the PID, "/status" and the NUL, counted: the path itself is
// only in proc_status.cpp, which a build without /proc leaves out.
constexpr size_t k_status_path_max = 6 + k_pid_digits_max + 7 + 1;

// "/proc/", the PID, the longest entry read whole ("cmdline"), the
// slash and the NUL.
constexpr size_t k_entry_path_max = 6 + k_pid_digits_max + 8 + 1;

// A process's status, as /proc shows it (proc_status.cpp): its user IDs,
// its capabilities and what it does with each signal. Without /proc
// (proc_status_none.cpp) nothing can be read.
struct s_status {
	char path[k_status_path_max]; // where it was read, for a report
	char text[16384];
	size_t len;
};
typedef struct s_status t_status;

// pid as /proc shows it (server_proc_pid). 0, or the errno of the
// failure: ENOSYS without /proc, or where it shows the process under no
// PID (pid 0).
int read_status(pid_t pid, t_status *st);
// The first line, or NUL-ended string, of a short entry of pid under
// /proc (wchan, comm, cmdline); false when it cannot be read.
bool read_proc_entry(pid_t pid, const char *entry, char *text, size_t size);
// The index-th number after "name:" on its line, in base 10 or 16 (the
// masks); false when the line is not there.
bool status_field(const t_status *st, const char *name, int index, int base,
                  unsigned long long *value);
bool status_has_signal(const t_status *st, const char *name, int sig);
// Whether one of the signals sigs (n of them) waits to be taken, sent to
// the process or to its thread (SigPnd, ShdPnd): 1 or 0, or -1 when the
// status does not say (errno EOVERFLOW: it was longer than we can read).
int status_pending(const t_status *st, const int *sigs, int n);
// Whether the signal masks that the status of pid shows are the ones the
// process lives by. One that waits in sigwaitinfo(2) or sigtimedwait(2)
// is shown with the signals it waits for unblocked, though a signal that
// comes then is only taken by the wait; one that runs may have just woken
// from such a wait. So only one that sleeps elsewhere, or is stopped, is
// known (/proc/PID/wchan); false where that cannot be read.
bool masks_are_its_own(pid_t pid);
// Whether the process sleeps in sigwaitinfo(2) or sigtimedwait(2)
// (/proc/PID/wchan); false where that cannot be read.
bool sleeps_taking_signals(pid_t pid);
// Whether it sleeps anywhere else (a write, a poll); true where that
// cannot be read.
bool sleeps_elsewhere(pid_t pid);
// Whether the process holds a pidfd of a process that has ended and been
// reaped, whose PID the kernel may have given to another (its fdinfo
// says "Pid: -1"): 1 or 0, or -1 where /proc cannot tell (its
// descriptors closed to us, a kernel that does not say).
int holds_ended_process(pid_t pid);

#endif
