#ifndef CPU_IDLE_H
#define CPU_IDLE_H

#include <sched.h>

// Which CPUs nothing ran on between two looks but the client itself, from
// the kernel's count of each CPU's busy and idle time (/proc/stat, in
// hundredths of a second), in cpu_idle.cpp. idle_cpus_from starts a
// window now. idle_cpus is a look, unless the window is shorter than
// min_window_ms: it puts into idle the CPUs of among that stayed idle
// the whole window, and starts the next one; false when the window is
// too short, or the count cannot be read. self_ran_ns is how long the
// client has run so far, which counts as idle time of the CPU it is on.
void idle_cpus_from(long long now_ms, long long self_ran_ns);
bool idle_cpus(const cpu_set_t *among, long long now_ms, long long min_window_ms,
               long long self_ran_ns, cpu_set_t *idle);
// Whether, at the last read of the counts, so few threads of the whole
// machine ran or waited to run (procs_running, the client among them)
// that two of its CPUs were free.
bool machine_has_room();

#endif
