/*
 * Guards the CPU_* macros against numbers outside the set, and reduces an affinity mask to its one
 * CPU.
 */
#include "cpu_sets.h"

bool in_set(const cpu_set_t *set, int cpu)
{
	return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, set);
}

void clear_cpu(cpu_set_t *set, int cpu)
{
	if (cpu >= 0 && cpu < CPU_SETSIZE)
		CPU_CLR(cpu, set);
}

int first_cpu(const cpu_set_t *set)
{
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, set))
			return cpu;
	return -1;
}

int only_cpu(const cpu_set_t *set)
{
	// CPUs 2 and 3 together give -1; CPU 3 alone gives 3.
	return CPU_COUNT(set) == 1 ? first_cpu(set) : -1;
}

int held_cpu(pid_t pid)
{
	cpu_set_t set;

	return sched_getaffinity(pid, sizeof set, &set) == 0 ? only_cpu(&set) : -1;
}
