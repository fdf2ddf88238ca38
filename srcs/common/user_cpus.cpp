/*
 * Tells whose affinity the kernel reports by comparing it with the set last applied.
 */
#include "user_cpus.h"

int read_user_cpus(t_user_cpus *cpus)
{
	cpu_set_t now;

	if (sched_getaffinity(0, sizeof now, &now) != 0)
		return -1;
	if (CPU_EQUAL(&now, &cpus->applied))
		return 0;
	cpus->own = now;
	cpus->applied = now;
	return 1;
}

bool give_cpus(t_user_cpus *cpus, const cpu_set_t *set)
{
	if (sched_setaffinity(0, sizeof *set, set) != 0)
		return false;
	// Kept only on success, or the next read could take the old affinity for a new user set.
	cpus->applied = *set;
	return true;
}

bool holds_fewer_cpus(const t_user_cpus *cpus)
{
	return !CPU_EQUAL(&cpus->applied, &cpus->own);
}
