#ifndef CPUS_OF_H
#define CPUS_OF_H

#include <sched.h>

#include <initializer_list>

// A set of CPUs written as a list, for the tests of the rules that read
// sets.
inline cpu_set_t cpus_of(std::initializer_list<int> list)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	for (int cpu : list)
		CPU_SET(cpu, &set);
	return set;
}

#endif
