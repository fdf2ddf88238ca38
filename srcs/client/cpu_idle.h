#ifndef CPU_IDLE_H
#define CPU_IDLE_H

#include <sched.h>

// Which CPUs nothing ran on between two looks but the client itself, from
// the kernel's count of each CPU's busy and idle time (/proc/stat, in
// hundredths of a second), in cpu_idle.cpp. Each call is a look, unless
// the last one was less than min_window_ms ago: the window is the time
// since the look before; self_ran_ns is how long the client has run so
// far, which counts as idle time of the CPU it is on. Returns the CPU of
// among that stayed idle the whole window and was idle the longest, or
// -1: none did, the window is shorter than min_window_ms, or the count
// cannot be read.
int idle_cpu(const cpu_set_t *among, long long now_ms, long long min_window_ms,
             long long self_ran_ns);
// How many threads of the whole machine were running or waiting to run
// as the counts were last read, the client among them (procs_running),
// or -1 when that is not known.
long running_at_last_read();

#endif
