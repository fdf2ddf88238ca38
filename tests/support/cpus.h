#ifndef CPUS_H
#define CPUS_H

// What the tests of where the programs run share: the CPUs a process may
// run on and where it last ran, how long it waited to run and how often
// it went to sleep, busy loops, and the fixture. Everything is read from
// /proc.

#include "e2e.h"

#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The CPUs a process may run on, from Cpus_allowed_list ("0-3,5"); empty
// once it has gone.
std::set<int> cpus_of(pid_t pid);
// The CPU a process last ran on (the 39th field of /proc/PID/stat), or -1.
int last_cpu(pid_t pid);
// How long a process has waited to run, in ns (the second field of
// /proc/PID/schedstat), or -1.
long long waited_ns(pid_t pid);
// How often a process went to sleep of its own so far (its voluntary
// context switches), or -1.
long sleeps_of(pid_t pid);
// The CPU time a process has used so far, in hundredths of a second
// (utime and stime of /proc/PID/stat), or -1.
long long cpu_ticks(pid_t pid);
// The time each CPU has been busy so far, in hundredths of a second
// (/proc/stat: all but idle and iowait), by CPU number.
std::vector<long long> busy_ticks();
// The CPUs' busy time, sampled as a test goes: whether a CPU of set other
// than held was idle (busy for less than a fifth of the time, as the
// client counts idle) over 100 ms or more between two samples; a client
// crowded on held then has somewhere to go, and leaves.
struct s_busy_watch {
	std::vector<std::pair<long long, std::vector<long long>>> samples;
	void look();
	bool idle_elsewhere(const std::set<int> &set, int held) const;
};
typedef struct s_busy_watch t_busy_watch;
// How many threads of the whole machine run or wait to run now, the
// caller among them (procs_running in /proc/stat), or -1.
long procs_running();
long long clock_ms();
std::vector<int> own_cpus();
std::string list_of(const std::set<int> &cpus);
bool set_cpus(pid_t pid, const std::set<int> &cpus);
std::set<int> without(std::set<int> cpus, int cpu);

// Busy loops, each held to one CPU, that keep it busy (or work busy_ms of
// CPU time, then rest idle_ms, and again) until the test ends them or
// ends itself (the kernel then kills them).
struct s_loops {
	std::vector<pid_t> pids;

	s_loops() = default;
	s_loops(const s_loops &) = delete;
	s_loops &operator=(const s_loops &) = delete;
	~s_loops();
	void start_on(int cpu, int how_many = 1, int busy_ms = 0, int idle_ms = 0);
	void end();
};
typedef struct s_loops t_loops;

// The one CPU the process is held to, once it is held to one.
int held_cpu(pid_t pid);
// Waits for a client to end for as long as the server's output grows: a
// loaded machine may take long over a long message, a transfer that
// stalls for stall_ms fails. each, if given, runs at every look.
bool wait_transfer(t_child &cl, const t_child &s, const std::function<void()> &each = nullptr,
                   int stall_ms = 20000);

// Some tests need a third CPU: one for the server alone, or one outside
// a set of two. Below that they run what they can, and skip the rest.
// Too few CPUs is a skip in CI too: no set-up gives a machine more, and
// CI on two must pass; scripts/test lists the skip with its reason.
#define NEED_THREE_CPUS()                                                                          \
	do {                                                                                       \
		if (cpus.size() < 3)                                                               \
			GTEST_SKIP() << "needs three CPUs to choose from, has " << cpus.size();    \
	} while (0)

class Cpus : public E2E {
      protected:
	std::vector<int> cpus = own_cpus();

	void SetUp() override;
	// A server held to the given CPUs.
	t_child &server_on(const std::set<int> &set);
	// A sender held to one CPU that sends a bit every 20 ms: long enough
	// to look at the server while it is served. More options may follow.
	t_child &sender_on(const t_child &server, int cpu, const std::string &msg = "slow",
	                   const std::vector<std::string> &more = {});
};

#endif
