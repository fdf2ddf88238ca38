// The server as a user and a peer see it: its PID line, the bytes of the
// messages on its output, and its service to a sender written
// independently of our client.

#include "bounds.h"
#include "e2e.h"
#include "placement.h"

#include <chrono>

#include <cstdlib>
#include <map>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace std::string_literals;

using Server = E2E;

TEST_F(Server, WritesEachMessageWithItsZeroByteBackToBack)
{
	t_child &s = start_server();
	const std::string msgs[] = {"Hi", "", "second message", " spaces \t and\nnewlines "};
	std::string want;
	for (const std::string &m : msgs) {
		ASSERT_EQ(run({k_client, pid_of(s), m}), 0) << m;
		want += m + '\0';
		ASSERT_TRUE(wait_body(s, want.size(), 5000));
	}
	EXPECT_EQ(body_of(s), want);
	EXPECT_EQ(body_of(s).substr(0, 3), "\x48\x69\x00"s);
}

// Whatever its arguments, the first line is its PID and nothing else,
// and the next bytes on the output are a message's own.
TEST_F(Server, FirstLineIsItsPidAndNothingElseWhateverItsArguments)
{
	const std::vector<std::string> cases[] = {{}, {"--help", "-x", "42"}};
	for (const auto &args : cases) {
		t_child &s = start_server(k_server, args);
		std::string line = std::to_string(s.pid) + "\n";
		EXPECT_EQ(out_of(s), line) << args.size() << " arguments";
		ASSERT_EQ(run({k_client, pid_of(s), "Hi"}), 0);
		ASSERT_TRUE(wait_body(s, 3, 5000));
		EXPECT_EQ(out_of(s), line + "Hi" + '\0') << args.size() << " arguments";
		EXPECT_EQ(err_of(s), "");
	}
}

// The kernel vouches for the sender of a signal sent with kill and with
// tgkill alike: a sender that sends every bit to the server's thread is
// served too.
TEST_F(Server, ServesAnIndependentSender)
{
	t_child &s = start_server();
	std::vector<std::vector<std::string>> senders = {{}};
#ifndef ZN_PORTABLE_BUILD
	senders.push_back({"--tgkill"});
#endif
	std::string want;
	for (const auto &how : senders) {
		std::vector<std::string> argv = {k_fake_client, pid_of(s), "Hello from elsewhere",
		                                 "--first-ms", "5000"};
		argv.insert(argv.end(), how.begin(), how.end());
		t_child *fake = nullptr;
		ASSERT_EQ(run(argv, 15000, &fake), 0) << err_of(*fake);
		want += "Hello from elsewhere"s + '\0';
		ASSERT_TRUE(wait_body(s, want.size(), 5000)) << (how.empty() ? "kill" : how[0]);
	}
	EXPECT_EQ(body_of(s), want);
}

TEST_F(Server, SevenZeroBitsMakeOneZeroByteAndSevenAcknowledgements)
{
	t_child &s = start_server();
	// fake_client exits 0 only when each of its seven bits was answered.
	ASSERT_EQ(run({k_fake_client, pid_of(s), "--raw", "0000000"}), 0);
	ASSERT_TRUE(wait_body(s, 1, 5000));
	EXPECT_EQ(body_of(s), "\0"s);
}

TEST_F(Server, MakesOneWritePerByte)
{
	if (system("command -v strace >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("strace is not installed");
	std::string trace = dir + "/trace";
	t_child &s = start_server("/usr/bin/env", {"strace", "-f", "-qq", "-e", "trace=write", "-o",
	                                           trace, k_server});
	std::string pid = pid_of(s);
	// The traced server is a child of strace, which ends with it; the
	// test's teardown ends it too.
	ASSERT_GT(atoi(pid.c_str()), 0);
	ASSERT_EQ(run({k_client, pid, "Hi"}), 0);
	ASSERT_TRUE(wait_body(s, 3, 5000));
	ASSERT_EQ(kill(atoi(pid.c_str()), SIGKILL), 0);
	ASSERT_TRUE(wait_exit(s, 10000));
	std::string log = read_file(trace);
	const std::regex one_byte(R"re(write\(1, "(\\.|[^\\])", 1\) *= 1)re");
	size_t writes = 0;
	for (size_t at = log.find("write("); at != std::string::npos;
	     at = log.find("write(", at + 1)) {
		size_t eol = log.find('\n', at);
		std::string line = log.substr(at, eol - at);
		EXPECT_TRUE(std::regex_match(line, one_byte)) << line;
		writes++;
	}
	EXPECT_EQ(writes, pid.size() + 1 + 3) << log;
}

// The server runs in a PID namespace of its own, where our senders have
// no PID: their bits arrive with si_pid 0, and no two can be told apart
// or answered. They are not counted, nothing is written, and nothing is
// signalled (a kill of PID 0 would reach the server's own process group,
// itself included). A client inside the namespace is served as usual.
TEST_F(Server, TakesNoBitFromASenderOutsideItsPidNamespace)
{
	if (geteuid() != 0)
		SKIP_ON_THIS_MACHINE(
		        "needs root, to make a PID namespace with unshare and enter it "
		        "with nsenter");
	if (system("unshare --pid --fork true 2>/dev/null") != 0)
		SKIP_ON_THIS_MACHINE("unshare cannot make a PID namespace here");
	t_child &u = start_server("/usr/bin/env",
	                          {"unshare", "--pid", "--fork", "--kill-child", k_server});
	ASSERT_EQ(pid_of(u), "1");
	std::string kids = read_file("/proc/" + std::to_string(u.pid) + "/task/" +
	                             std::to_string(u.pid) + "/children");
	int server = atoi(kids.c_str());
	ASSERT_GT(server, 0) << "no server under unshare";
	// Seven senders of one 1 bit each: counted, they would make 0x7f. No
	// acknowledgement will come, so they do not wait for one.
	for (int i = 0; i < 7; i++)
		ASSERT_EQ(run({k_fake_client, std::to_string(server), "--raw", "1", "--no-wait-us",
		               "20000"}),
		          0);
	t_child *inside = nullptr;
	ASSERT_EQ(run({"/usr/bin/env", "nsenter", "--target", std::to_string(server), "--pid",
	               k_client, "1", "inside"},
	              30000, &inside),
	          0)
	        << err_of(*inside);
	ASSERT_TRUE(wait_body(u, 7, 5000));
	EXPECT_EQ(body_of(u), "inside"s + '\0');
	EXPECT_FALSE(wait_exit(u, 0)) << "the server's process group was signalled";
}

namespace {

// A process traced by strace in full, in the order of its calls.
struct s_trace {
	std::map<std::string, long> calls; // per system call name
	std::map<int, long> taken;         // signals that rt_sigtimedwait returned, per number
	long waits_empty = 0;              // rt_sigtimedwait calls that found no signal
	long waits_empty_held = 0;         // of those, while held to one CPU
	long sleeps = 0;                   // rt_sigtimedwait calls that could sleep
	long pwrites = 0;                  // beats on a ticket
};
typedef struct s_trace t_trace;

t_trace traced(const std::string &log)
{
	t_trace t;
	std::istringstream in(log);
	std::string line;
	bool held = false;
	const std::regex one_cpu(R"(^sched_setaffinity\(0, \d+, \[(\d+)\]\))");
	const std::regex affinity(R"(^sched_setaffinity\(0, )");
	const std::regex got_signal(R"(= (\d+) \(SIG[A-Z0-9]+\)$)");
	while (std::getline(in, line)) {
		size_t name_end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
		if (name_end == 0 || name_end == std::string::npos || line[name_end] != '(')
			continue;
		std::string name = line.substr(0, name_end);
		t.calls[name]++;
		if (std::regex_search(line, affinity))
			held = std::regex_search(line, one_cpu);
		if (name != "rt_sigtimedwait")
			continue;
		std::smatch m;
		if (std::regex_search(line, m, got_signal))
			t.taken[atoi(m[1].str().c_str())]++;
		else if (line.find("EAGAIN") != std::string::npos) {
			t.waits_empty++;
			if (held)
				t.waits_empty_held++;
		}
		if (line.find("NULL, 8)") != std::string::npos)
			t.sleeps++;
	}
	return t;
}

std::string listed(const std::map<std::string, long> &calls)
{
	std::string text;
	for (const auto &[name, count] : calls)
		text += name + " " + std::to_string(count) + "\n";
	return text;
}

long others(const std::map<std::string, long> &calls, const std::set<std::string> &expected)
{
	long n = 0;
	for (const auto &[name, count] : calls)
		if (!expected.count(name))
			n += count;
	return n;
}

// Start-up and the end: the loader, the checks before the first bit, the
// turn, and the few calls that end a message. However long the message.
constexpr long k_fixed_calls = 150;
#ifndef ZN_PORTABLE_BUILD
// The client's check of the processes that started it reads the status of
// each process above it, four calls each (ancestors.cpp): as many more as
// there are processes above this test, however deep the tree that runs
// the suite (a shell, scripts/test, ctest...).
long calls_above_test()
{
	long above = 0;
	for (pid_t at = getppid(); at > 1 && above < 1024; above++) {
		std::string status = read_file("/proc/" + std::to_string(at) + "/status");
		size_t ppid = status.find("\nPPid:");
		if (ppid == std::string::npos)
			break;
		at = static_cast<pid_t>(std::strtol(status.c_str() + ppid + 6, nullptr, 10));
	}
	return 4 * above;
}
#endif

} // namespace

// Per bit, each side takes one signal and sends one; the server writes
// once per character and, before that, looks once whether the sender
// still exists. Anything else happens a fixed number of times, or a few
// times a second, however long the message. Held to one CPU, both share
// it and sleep for each signal; free to go anywhere, they may spin, and
// then each looks for its next signal again and again without sleeping:
// the one call that may come more than once a bit.
TEST_F(Server, PerBitPathMakesNoOtherSystemCall)
{
#ifdef ZN_SANITIZED
	SKIP_IN_THIS_BUILD("the sanitizers make calls of their own, and LeakSanitizer cannot run "
	                   "under strace");
#endif
	if (system("command -v strace >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("strace is not installed");
	cpu_set_t own;
	int first_cpu = 0;
	if (sched_getaffinity(0, sizeof own, &own) == 0)
		while (first_cpu < CPU_SETSIZE - 1 && !CPU_ISSET(first_cpu, &own))
			first_cpu++;
	struct {
		const char *what;
		bool one_cpu;
	} rows[] = {
	        {"both held to one CPU", true},
	        {"free to spin", false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
#ifdef ZN_PORTABLE_BUILD
		// Without CPU affinity the client always spins, and held to one
		// CPU beside a watching server it would crawl.
		if (row.one_cpu)
			continue;
#endif
		// strace, and the program it runs, all on that CPU.
		std::vector<std::string> where = {"/usr/bin/env"};
		if (row.one_cpu)
			where = {"/usr/bin/taskset", "-c", std::to_string(first_cpu)};
		std::string which = row.one_cpu ? "1" : "0";
		std::string server_log = dir + "/server." + which + ".strace";
		std::string client_log = dir + "/client." + which + ".strace";
		std::vector<std::string> server_args(where.begin() + 1, where.end());
		for (const std::string &a :
		     {"strace"s, "-qq"s, "-o"s, server_log, std::string(k_server)})
			server_args.push_back(a);
		t_child &s = start_server(where[0].c_str(), server_args);
		std::string pid = pid_of(s);
		// The server is strace's child; the test's teardown ends it too.
		ASSERT_GT(atoi(pid.c_str()), 0);
		const long chars = 1000 + 1;
		const std::string msg = seven_bit_text(chars - 1, 41);
		const long bits = 7 * chars;
		auto start = std::chrono::steady_clock::now();
		// A queue of its own: the tickets of other clients on the machine
		// would each cost it a look at their server.
		std::vector<std::string> client_argv = {"/usr/bin/env", env_tmp(dir)};
		client_argv.insert(client_argv.end(), where.begin() + (row.one_cpu ? 0 : 1),
		                   where.end());
		for (const std::string &a : {"strace"s, "-qq"s, "-o"s, client_log,
		                             std::string(k_client_env_tmp), pid, msg})
			client_argv.push_back(a);
		ASSERT_EQ(run(client_argv, 120000), 0);
		ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
		// Only to bound what happens a few times a second.
		long elapsed_ms =
		        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
		                                  std::chrono::steady_clock::now() - start)
		                                  .count());
		// Once it sleeps, the server has done all the work of the last bit.
		std::string wchan = "/proc/" + pid + "/wchan";
		ASSERT_TRUE(wait_for(
		        [&] { return read_file(wchan).find("sigtimedwait") != std::string::npos; },
		        10000));
		ASSERT_EQ(kill(atoi(pid.c_str()), SIGINT), 0);
		ASSERT_TRUE(wait_exit(s, 10000));

		t_trace server = traced(read_file(server_log));
		std::string log = listed(server.calls);
		long ticks = server.taken[SIGALRM];
		EXPECT_LT(ticks, elapsed_ms / k_tick_ms + 4) << log;
		EXPECT_EQ(server.taken[SIGUSR1] + server.taken[SIGUSR2], bits) << log;
		EXPECT_EQ(server.calls["rt_sigreturn"], 0) << log;
		EXPECT_EQ(server.calls["write"], static_cast<long>(pid.size() + 1 + chars)) << log;
		// Where the sender is and where the server may run are looked at
		// a few times a second, however many bits come.
		long looks = server.calls["sched_getaffinity"] + server.calls["sched_setaffinity"] +
		             server.calls["pread64"];
		EXPECT_LE(looks, 4 * (elapsed_ms / k_follow_look_ms + 4)) << log;
#ifndef ZN_PORTABLE_BUILD
		EXPECT_EQ(server.calls["pidfd_send_signal"], bits) << log;
		EXPECT_EQ(server.calls["kill"], 0) << log;
		// One to learn that the kernel has pidfds, one for the sender.
		EXPECT_EQ(server.calls["pidfd_open"], 2) << log;
		// A look at the sender before each character is written, and at
		// each tick; the timer was first armed by the first bit, and each
		// tick arms the next. The tick armed last may come after the
		// message: it then finds nobody to look at and arms nothing.
		long looking = server.calls["poll"] - chars;
		EXPECT_TRUE(looking == ticks || looking == ticks - 1) << log;
		EXPECT_EQ(server.calls["timer_settime"], 1 + looking) << log;
		// While it follows its sender on the sender's CPU, it sleeps
		// after every signal: no look that does not wait.
		EXPECT_EQ(server.waits_empty_held, 0) << log;
		EXPECT_LT(others(server.calls, {"rt_sigtimedwait", "pidfd_send_signal", "poll",
		                                "write", "timer_settime", "sched_getaffinity",
		                                "sched_setaffinity", "pread64"}),
		          k_fixed_calls)
		        << log;
#else
		// Without pidfds: acknowledgements and the look at the sender
		// before each character and at each tick are kill calls; the
		// timer is the interval timer. It watches after every signal. As
		// above, the last tick may come after the message and find
		// nobody to look at.
		long looking = server.calls["kill"] - bits - chars;
		EXPECT_TRUE(looking == ticks || looking == ticks - 1) << log;
		EXPECT_EQ(server.calls["pidfd_send_signal"] + server.calls["poll"], 0) << log;
		EXPECT_LT(others(server.calls, {"rt_sigtimedwait", "kill", "write", "setitimer"}),
		          k_fixed_calls)
		        << log;
#endif

		t_trace client = traced(read_file(client_log));
		std::string client_calls = listed(client.calls);
		long alarms = client.taken[SIGALRM];
		EXPECT_LE(alarms, elapsed_ms / k_alive_check_ms + 4) << client_calls;
		// Every acknowledgement, and the start signal it sends itself.
		EXPECT_EQ(client.taken[SIGUSR1], bits + 1) << client_calls;
		EXPECT_EQ(client.calls["rt_sigreturn"], 0) << client_calls;
		// It shows the clients behind it that it is alive a few times a
		// second, and looks at the CPUs as often: at most six calls a
		// look, one look every k_spin_look_ms at most.
		EXPECT_LE(client.calls["pwrite64"], elapsed_ms / k_beat_ms + 4) << client_calls;
		long client_looks = client.calls["sched_getaffinity"] +
		                    client.calls["sched_setaffinity"] + client.calls["pread64"];
		EXPECT_LE(client_looks, 6 * (elapsed_ms / k_spin_look_ms + 4)) << client_calls;
#ifndef ZN_PORTABLE_BUILD
		// The bits, through the server's pidfd; the start signal to
		// itself and one look at the server. Held to one CPU, it sleeps
		// for each signal.
		EXPECT_EQ(client.calls["pidfd_send_signal"], bits) << client_calls;
		EXPECT_EQ(client.calls["kill"], 2) << client_calls;
		if (row.one_cpu) {
			EXPECT_EQ(client.waits_empty, 0) << client_calls;
		}
		EXPECT_LT(others(client.calls,
		                 {"rt_sigtimedwait", "pidfd_send_signal", "kill", "pwrite64",
		                  "sched_getaffinity", "sched_setaffinity", "pread64"}),
		          k_fixed_calls + calls_above_test())
		        << client_calls;
#else
		// The bits, the start signal to itself, and one look at the
		// server; and, while an answer is late, a look whether the server
		// still runs at most every k_alive_check_ms. It keeps looking for
		// each signal without sleeping.
		EXPECT_GE(client.calls["kill"], bits + 2) << client_calls;
		EXPECT_LE(client.calls["kill"], bits + 2 + elapsed_ms / k_alive_check_ms + 1)
		        << client_calls;
		EXPECT_EQ(client.sleeps, 0) << client_calls;
		EXPECT_LT(others(client.calls, {"rt_sigtimedwait", "kill", "pwrite64"}),
		          k_fixed_calls)
		        << client_calls;
#endif
	}
}
