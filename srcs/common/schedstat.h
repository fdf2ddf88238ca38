#ifndef SCHEDSTAT_H
#define SCHEDSTAT_H

#include <sys/types.h>

// What the scheduler counts of a process (/proc/PID/schedstat): the time
// it ran, and the time it waited to run, in nanoseconds.
// A descriptor of it (pid 0: this process), or -1.
int schedstat_open(pid_t pid);
// False when it cannot be read.
bool schedstat_read(int fd, long long *ran_ns, long long *waited_ns);

#endif
