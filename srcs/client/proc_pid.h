#ifndef PROC_PID_H
#define PROC_PID_H

#include "process.h"

#include <sys/types.h>

// The PID under which this process's /proc shows another process
// (proc_pid.cpp). /proc numbers processes as the PID namespace it was
// mounted for does, which need not be the namespace of the process that
// reads it: `nsenter --pid` and `unshare --pid` without --mount-proc keep
// the /proc of the namespace they came from, where the PID of a process
// inside names another process, or none. Read there, the status of
// "the server" would be a stranger's. 0 when /proc shows the process
// under no PID (it has ended, it lives outside that namespace, or there
// is no telling): nothing of it is to be read then.
pid_t proc_pid(const t_process *p);
// The "Pid:" line of the fdinfo at path, which the kernel writes for a
// pidfd as the /proc being read numbers its process (Linux 5.10): the
// PID, 0 outside that namespace, -1 once it has ended; -2 where it
// cannot be read or has no such line.
long fdinfo_pid(const char *path);

#endif
