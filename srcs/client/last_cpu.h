#ifndef LAST_CPU_H
#define LAST_CPU_H

#include <sys/types.h>

// The CPU a process runs on, or last ran on, from /proc/PID/stat: a
// descriptor of it (-1 if it cannot be opened), and a read of it (-1 if
// it cannot be read), with the process's state ('R' while it runs or
// waits to run) in *state, if state is not null.
int last_cpu_open(pid_t pid);
int last_cpu_read(int fd, char *state = nullptr);

#endif
