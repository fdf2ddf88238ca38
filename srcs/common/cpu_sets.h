#ifndef CPU_SETS_H
#define CPU_SETS_H

#include <sched.h>
#include <sys/types.h>

// Sets of CPUs, as the affinity calls give them (cpu_sets.cpp).
// Whether cpu, which may be -1, is in set.
bool in_set(const cpu_set_t *set, int cpu);
// Takes cpu, which may be -1, out of set.
void clear_cpu(cpu_set_t *set, int cpu);
// The lowest CPU of set, or -1 when it has none.
int first_cpu(const cpu_set_t *set);
// The CPU of a set that holds one alone, or -1.
int only_cpu(const cpu_set_t *set);
// The one CPU that process pid (0: this one) may run on, or -1 where it
// may run on several or its affinity cannot be read: what each program
// reads of the other (protocol.h).
int held_cpu(pid_t pid);

#endif
