// Where the programs run while a message travels: the client holds the
// CPU it is on and lets go of one that another process keeps busy; the
// server follows a sender held to one CPU, but only within the CPUs it
// may use, as it was started or as the user set them since, and goes back
// to them when the message ends. The placement is read from
// /proc/PID/status; nothing here is timed.

#include "e2e.h"

#include <csignal>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The CPUs a process may run on, from Cpus_allowed_list ("0-3,5").
std::set<int> cpus_of(pid_t pid)
{
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	std::set<int> cpus;
	size_t at = status.find("Cpus_allowed_list:");
	if (at == std::string::npos)
		return cpus;
	std::istringstream list(status.substr(at + 18, status.find('\n', at) - at - 18));
	std::string range;
	while (std::getline(list, range, ',')) {
		int lo = atoi(range.c_str());
		size_t dash = range.find('-');
		int hi = dash == std::string::npos ? lo : atoi(range.c_str() + dash + 1);
		for (int c = lo; c <= hi; c++)
			cpus.insert(c);
	}
	return cpus;
}

std::vector<int> own_cpus()
{
	cpu_set_t set;
	std::vector<int> cpus;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (int c = 0; c < CPU_SETSIZE; c++)
			if (CPU_ISSET(c, &set))
				cpus.push_back(c);
	return cpus;
}

std::string list_of(const std::set<int> &cpus)
{
	std::string s;
	for (int c : cpus)
		s += (s.empty() ? "" : ",") + std::to_string(c);
	return s;
}

bool set_cpus(pid_t pid, const std::set<int> &cpus)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int c : cpus)
		CPU_SET(c, &set);
	return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// A process that keeps one CPU busy until it is killed.
pid_t busy_loop_on(int cpu)
{
	pid_t loop = fork();
	if (loop == 0) {
		set_cpus(0, {cpu});
		for (;;)
			__asm__ __volatile__("");
	}
	return loop;
}

void end_loop(pid_t loop)
{
	kill(loop, SIGKILL);
	waitpid(loop, nullptr, 0);
}

// The one CPU the process is held to, once it is held to one.
int held_cpu(pid_t pid)
{
	int held = -1;
	wait_for(
	        [&] {
		        std::set<int> now = cpus_of(pid);
		        held = now.size() == 1 ? *now.begin() : -1;
		        return held >= 0;
	        },
	        10000);
	return held;
}

class Cpus : public E2E {
      protected:
	std::vector<int> cpus = own_cpus();

	void SetUp() override
	{
		E2E::SetUp();
#ifdef ZN_PORTABLE_BUILD
		GTEST_SKIP() << "this build has no CPU affinity: the programs stay where the "
		                "scheduler puts them";
#endif
		if (cpus.size() < 3)
			GTEST_SKIP() << "needs three CPUs to choose from, has " << cpus.size();
	}

	// A server held to the given CPUs.
	t_child &server_on(const std::set<int> &set)
	{
		return start_server("/usr/bin/taskset", {"-c", list_of(set), k_server});
	}

	// A sender held to one CPU that sends a bit every 20 ms, for a few
	// seconds: long enough to look at the server while it is served.
	t_child &sender_on(const t_child &server, int cpu, const std::string &msg = "slow")
	{
		return spawn({"/usr/bin/taskset", "-c", std::to_string(cpu), k_fake_client,
		              pid_of(server), msg, "--gap-ms", "20"});
	}
};

} // namespace

// The server's own set is {a, b}; senders held to b, to c (outside it),
// and not held at all.
TEST_F(Cpus, TheServerFollowsASenderHeldToOneCpuOnlyWithinItsOwnSet)
{
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	struct {
		const char *what;
		int sender_cpu; // -1: not held
		bool followed;
	} rows[] = {
	        {"held to a CPU of the server's", b, true},
	        {"held to a CPU outside the server's set", c, false},
	        {"not held to one CPU", -1, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_child &s = server_on({a, b});
		size_t before = body_of(s).size();
		t_child &sender =
		        row.sender_cpu >= 0
		                ? sender_on(s, row.sender_cpu)
		                : spawn({k_fake_client, pid_of(s), "slow", "--gap-ms", "20"});
		std::set<int> seen;
		ASSERT_TRUE(wait_for(
		        [&] {
			        seen.insert(static_cast<int>(cpus_of(s.pid).size()) == 1
			                            ? *cpus_of(s.pid).begin()
			                            : -1);
			        for (int cpu : cpus_of(s.pid))
				        EXPECT_TRUE(cpu == a || cpu == b)
				                << "the server took CPU " << cpu;
			        return body_of(s).size() >= before + 5;
		        },
		        20000));
		ASSERT_TRUE(wait_exit(sender, 10000));
		EXPECT_EQ(exit_code(sender), 0);
		EXPECT_EQ(seen.count(b) == 1, row.followed);
		// Back to its own set once the message has ended.
		EXPECT_TRUE(wait_for(
		        [&] {
			        return cpus_of(s.pid) == std::set<int>{a, b};
		        },
		        5000))
		        << list_of(cpus_of(s.pid));
		kill_child(s);
	}
}

// A taskset on the running server, while it follows its sender: the new
// set is the server's from then on, and it never goes back to the old.
TEST_F(Cpus, ASetGivenToTheRunningServerIsKept)
{
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a, b});
	t_child &sender = sender_on(s, b, "slower message");
	ASSERT_TRUE(wait_for([&] { return cpus_of(s.pid) == std::set<int>{b}; }, 10000));
	ASSERT_TRUE(set_cpus(s.pid, {a, c}));
	ASSERT_TRUE(wait_exit(sender, 20000));
	EXPECT_EQ(exit_code(sender), 0);
	EXPECT_EQ(cpus_of(s.pid), (std::set<int>{a, c}));
	// A second sender on b, now outside the server's set, is not followed.
	t_child &second = sender_on(s, b);
	ASSERT_TRUE(wait_for(
	        [&] {
		        EXPECT_EQ(cpus_of(s.pid), (std::set<int>{a, c}));
		        return wait_exit(second, 0);
	        },
	        20000));
	EXPECT_EQ(exit_code(second), 0);
	EXPECT_EQ(messages_of(body_of(s)), (std::vector<std::string>{"slower message", "slow"}));
}

// The real client holds one CPU of its own set while it sends, and lets
// go of it once a busy process shares it; a client the user held to one
// CPU stays there.
TEST_F(Cpus, TheClientHoldsItsCpuAndLeavesABusyOne)
{
	t_child &s = start_server();
	const std::string msg = seven_bit_text(60000, 7);
	t_child &cl = spawn({k_client, pid_of(s), msg});
	int held = held_cpu(cl.pid);
	ASSERT_GE(held, 0);
	pid_t loop = busy_loop_on(held);
	ASSERT_GT(loop, 0);
	bool left = wait_for(
	        [&] { return wait_exit(cl, 0) || cpus_of(cl.pid) != std::set<int>{held}; }, 20000);
	end_loop(loop);
	EXPECT_TRUE(left) << "the client stayed on CPU " << held << " beside a busy loop";
	ASSERT_TRUE(wait_exit(cl, 60000));
	EXPECT_EQ(exit_code(cl), 0);
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
	EXPECT_EQ(body_of(s), msg + '\0');

	const int pinned = cpus[1];
	const std::string second = seven_bit_text(20000, 8);
	t_child &user_held = spawn(
	        {"/usr/bin/taskset", "-c", std::to_string(pinned), k_client, pid_of(s), second});
	ASSERT_TRUE(wait_for(
	        [&] {
		        // Once taskset has become the client.
		        std::set<int> now = cpus_of(user_held.pid);
		        bool exec_done = read_file("/proc/" + std::to_string(user_held.pid) +
		                                   "/comm") == "client\n";
		        EXPECT_TRUE(!exec_done || now.empty() || now == std::set<int>{pinned})
		                << list_of(now);
		        return wait_exit(user_held, 0);
	        },
	        60000));
	EXPECT_EQ(exit_code(user_held), 0);
	EXPECT_EQ(messages_of(body_of(s)).back(), second);
}

// A server that cannot follow the client (held here to a CPU of its own)
// leaves it alone on the CPU it holds: a busy loop that comes there must
// still make it let go, or it waits for its turn beside the loop for the
// rest of the message while other CPUs are free.
TEST_F(Cpus, TheClientLeavesABusyCpuWhereTheServerDoesNotFollowIt)
{
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a});
	const std::string msg = seven_bit_text(60000, 9);
	t_child &cl = spawn({"/usr/bin/taskset", "-c", list_of({b, c}), k_client, pid_of(s), msg});
	int held = held_cpu(cl.pid);
	ASSERT_TRUE(held == b || held == c) << held;
	pid_t loop = busy_loop_on(held);
	ASSERT_GT(loop, 0);
	// Well before the message ends: it takes several seconds.
	bool left = wait_for(
	        [&] {
		        std::set<int> now = cpus_of(cl.pid);
		        return !now.empty() && now != std::set<int>{held};
	        },
	        4000);
	end_loop(loop);
	EXPECT_TRUE(left) << "the client stayed on CPU " << held << " beside a busy loop";
	ASSERT_TRUE(wait_exit(cl, 60000));
	EXPECT_EQ(exit_code(cl), 0);
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
	EXPECT_EQ(body_of(s), msg + '\0');
}

// A sender whose bits come faster than the server's watch runs out keeps
// the server watching all through its message; held to one CPU in the
// middle of it, it is followed all the same, at the server's next look.
TEST_F(Cpus, ASenderHeldToOneCpuMidMessageIsFollowedThoughTheServerWatches)
{
	t_child &s = start_server();
	// A bit every 20 us or so, answers not waited for: the watch (300 us) never
	// runs out.
	t_child &sender =
	        spawn({k_fake_client, pid_of(s), seven_bit_text(4000, 12), "--no-wait-us", "20"});
	ASSERT_TRUE(wait_body(s, 20, 10000));
	const int cpu = cpus[1];
	ASSERT_TRUE(set_cpus(sender.pid, {cpu}));
	EXPECT_TRUE(wait_for(
	        [&] { return wait_exit(sender, 0) || cpus_of(s.pid) == std::set<int>{cpu}; },
	        10000));
	EXPECT_EQ(cpus_of(s.pid), std::set<int>{cpu}) << "the server did not follow the sender";
	kill_child(sender);
}
