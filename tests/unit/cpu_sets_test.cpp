// Sets of CPUs, and the one CPU a process is held to, which is what each
// program reads of the other (protocol.h): a set of one CPU names it, any
// other set names none, and so does a CPU out of range.

#include "cpu_sets.h"
#include "cpus_of.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sched.h>
#include <string>
#include <unistd.h>

TEST(CpuSets, OnlyASetOfOneCpuNamesIt)
{
	struct {
		cpu_set_t set;
		int first;
		int only;
	} rows[] = {
	        {cpus_of({}), -1, -1},
	        {cpus_of({0}), 0, 0},
	        {cpus_of({5}), 5, 5},
	        {cpus_of({CPU_SETSIZE - 1}), CPU_SETSIZE - 1, CPU_SETSIZE - 1},
	        {cpus_of({2, 3}), 2, -1},
	        {cpus_of({1, CPU_SETSIZE - 1}), 1, -1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE("a set of " + std::to_string(CPU_COUNT(&row.set)) + " from CPU " +
		             std::to_string(row.first));
		EXPECT_EQ(first_cpu(&row.set), row.first);
		EXPECT_EQ(only_cpu(&row.set), row.only);
	}
}

TEST(CpuSets, ACpuOutOfRangeIsInNoSetAndTakesNothingOut)
{
	cpu_set_t set = cpus_of({0, 3});

	EXPECT_TRUE(in_set(&set, 3));
	EXPECT_FALSE(in_set(&set, 1));
	for (int cpu : {-1, CPU_SETSIZE, CPU_SETSIZE + 7}) {
		EXPECT_FALSE(in_set(&set, cpu)) << cpu;
		clear_cpu(&set, cpu);
	}
	EXPECT_EQ(CPU_COUNT(&set), 2);
	clear_cpu(&set, 0);
	EXPECT_EQ(only_cpu(&set), 3);
}

// On this process's own affinity: held to one CPU it names that one, and
// given its set back it names none.
TEST(CpuSets, AProcessHeldToOneCpuIsHeldThere)
{
	cpu_set_t start;
	ASSERT_EQ(sched_getaffinity(0, sizeof start, &start), 0);
	if (CPU_COUNT(&start) < 2)
		GTEST_SKIP() << "needs two CPUs to choose from, has " << CPU_COUNT(&start);
	int last = -1;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &start))
			last = cpu;
	cpu_set_t one = cpus_of({last});
	ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
	EXPECT_EQ(held_cpu(0), last);
	EXPECT_EQ(held_cpu(getpid()), last);
	ASSERT_EQ(sched_setaffinity(0, sizeof start, &start), 0);
	EXPECT_EQ(held_cpu(0), -1);
}
