// The rule of the user's CPU set, on this process's own affinity: a set
// the program gave itself is its own, any other the user's.

#include "skip.h"
#include "zn_config.h"

#include <gtest/gtest.h>

#if ZN_HAVE_CPU_AFFINITY
#include "user_cpus.h"

#include <sched.h>

namespace {

class UserCpus : public ::testing::Test {
      protected:
	cpu_set_t start = {};

	void SetUp() override
	{
		ASSERT_EQ(sched_getaffinity(0, sizeof start, &start), 0);
		if (CPU_COUNT(&start) < 2)
			GTEST_SKIP() << "needs two CPUs to choose from, has " << CPU_COUNT(&start);
	}
	void TearDown() override
	{
		sched_setaffinity(0, sizeof start, &start);
	}
	// The first CPU of the set, alone; or the set without it.
	cpu_set_t first_cpu(bool alone) const
	{
		cpu_set_t set = alone ? cpu_set_t{} : start;
		for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
			if (CPU_ISSET(cpu, &start)) {
				if (alone)
					CPU_SET(cpu, &set);
				else
					CPU_CLR(cpu, &set);
				break;
			}
		return set;
	}
};

} // namespace

TEST_F(UserCpus, ASetTheProgramDidNotGiveItselfIsTheUsersNewSet)
{
	t_user_cpus cpus = {};
	cpu_set_t one = first_cpu(true);
	cpu_set_t others = first_cpu(false);

	EXPECT_EQ(read_user_cpus(&cpus), 1) << "the first read finds the user's set";
	EXPECT_TRUE(CPU_EQUAL(&cpus.own, &start));
	EXPECT_FALSE(holds_fewer_cpus(&cpus));

	ASSERT_TRUE(give_cpus(&cpus, &one));
	EXPECT_TRUE(holds_fewer_cpus(&cpus));
	EXPECT_EQ(read_user_cpus(&cpus), 0) << "the set it gave itself taken for the user's";
	EXPECT_TRUE(CPU_EQUAL(&cpus.own, &start));

	// The user gives the running program another set (taskset -p).
	ASSERT_EQ(sched_setaffinity(0, sizeof others, &others), 0);
	EXPECT_EQ(read_user_cpus(&cpus), 1) << "the user's new set not seen";
	EXPECT_TRUE(CPU_EQUAL(&cpus.own, &others));
	EXPECT_FALSE(holds_fewer_cpus(&cpus)) << "what it held outlived the user's new set";
	EXPECT_EQ(read_user_cpus(&cpus), 0);

	cpu_set_t none;
	CPU_ZERO(&none);
	EXPECT_FALSE(give_cpus(&cpus, &none));
	EXPECT_EQ(read_user_cpus(&cpus), 0) << "a set the kernel refused counts as given";
	ASSERT_TRUE(give_cpus(&cpus, &others));
	EXPECT_FALSE(holds_fewer_cpus(&cpus));
}
#else
TEST(UserCpus, ASetTheProgramDidNotGiveItselfIsTheUsersNewSet)
{
	SKIP_IN_THIS_BUILD("this build has no CPU affinity, and so no user's CPU set");
}
#endif
