// The server as a user and a peer see it: its PID line, the bytes of the
// messages on its output, and its service to a sender written
// independently of our client.

#include "bounds.h"
#include "e2e.h"

#include <chrono>

#include <cstdlib>
#include <map>
#include <regex>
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
	ASSERT_EQ(run({k_client, pid, "Hi"}), 0);
	ASSERT_TRUE(wait_body(s, 3, 5000));
	// The traced server is a child of strace, which ends with it.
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

// Calls per system call name, from the summary of strace -c.
std::map<std::string, long> syscall_counts(const std::string &summary)
{
	std::map<std::string, long> calls;
	std::istringstream in(summary);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream row(line);
		std::vector<std::string> cols;
		for (std::string col; row >> col;)
			cols.push_back(col);
		// % time, seconds, usecs/call, calls, [errors,] syscall
		if (cols.size() < 5 || !isdigit(static_cast<unsigned char>(cols[3][0])) ||
		    cols.back() == "total")
			continue;
		calls[cols.back()] = atol(cols[3].c_str());
	}
	return calls;
}

// The calls of a process traced by strace in full: all of them, and
// those made in the handlers of its three signals, between a signal's
// delivery and its rt_sigreturn.
struct t_calls {
	std::map<std::string, long> all;
	std::map<std::string, long> in_handlers;
};

t_calls traced_calls(const std::string &log)
{
	t_calls calls;
	std::istringstream in(log);
	std::string line;
	int depth = 0;
	while (std::getline(in, line)) {
		if (line.rfind("--- SIGUSR1 ", 0) == 0 || line.rfind("--- SIGUSR2 ", 0) == 0 ||
		    line.rfind("--- SIGALRM ", 0) == 0) {
			depth++;
			continue;
		}
		size_t name_end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
		if (name_end == 0 || name_end == std::string::npos || line[name_end] != '(')
			continue;
		std::string name = line.substr(0, name_end);
		calls.all[name]++;
		if (name == "rt_sigreturn")
			depth = depth > 0 ? depth - 1 : 0;
		else if (depth > 0)
			calls.in_handlers[name]++;
	}
	return calls;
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

} // namespace

// Per bit, each side sends one signal and returns from its handler; the
// server writes once per character and, before that, looks once whether
// the sender still exists. Anything else happens a fixed number of times,
// or once a second, however long the message.
TEST_F(Server, PerBitPathMakesNoOtherSystemCall)
{
#ifdef ZN_SANITIZED
	GTEST_SKIP() << "the sanitizers make calls of their own, and LeakSanitizer cannot run "
	                "under strace";
#endif
	if (system("command -v strace >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("strace is not installed");
	std::string server_log = dir + "/server.strace";
	std::string client_log = dir + "/client.strace";
	t_child &s = start_server("/usr/bin/env", {"strace", "-qq", "-o", server_log, k_server});
	std::string pid = pid_of(s);
	const long chars = 1000 + 1;
	const std::string msg = seven_bit_text(chars - 1, 41);
	const long bits = 7 * chars;
	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(run({"/usr/bin/env", "strace", "-qq", "-c", "-o", client_log, k_client, pid, msg},
	              120000),
	          0);
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
	// Only to bound what happens a few times a second.
	[[maybe_unused]] long elapsed_ms =
	        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
	                                  std::chrono::steady_clock::now() - start)
	                                  .count());
	// The last bit's handler may still be on its way out after its
	// acknowledgement; a SIGINT then would end it before its rt_sigreturn.
	// Once main sleeps in sigsuspend, no handler runs.
	std::string wchan = "/proc/" + pid + "/wchan";
	ASSERT_TRUE(wait_for(
	        [&] { return read_file(wchan).find("sigsuspend") != std::string::npos; }, 10000));
	ASSERT_EQ(kill(atoi(pid.c_str()), SIGINT), 0);
	ASSERT_TRUE(wait_exit(s, 10000));

	t_calls traced = traced_calls(read_file(server_log));
	std::map<std::string, long> &server = traced.all;
	std::string log = listed(server);
	EXPECT_EQ(server["write"], static_cast<long>(pid.size() + 1 + chars)) << log;
#ifndef ZN_PORTABLE_BUILD
	// A tick during the message looks at the sender once and arms the
	// next; the timer was first armed by the first bit. The tick armed
	// last may fire after the message, before our SIGINT: it then finds
	// nobody to look at and arms nothing.
	long ticks = server["poll"] - chars;
	EXPECT_GE(ticks, 0) << log;
	EXPECT_LT(ticks, 60) << log;
	EXPECT_EQ(server["timer_settime"], 1 + ticks) << log;
	long after = server["rt_sigreturn"] - bits - ticks;
	EXPECT_TRUE(after == 0 || after == 1) << log;
	EXPECT_EQ(server["pidfd_send_signal"], bits) << log;
	EXPECT_EQ(server["kill"], 0) << log;
	// One to learn that the kernel has pidfds, one for the sender.
	EXPECT_EQ(server["pidfd_open"], 2) << log;
	// main keeps its signals blocked outside its waits and sleeps at most
	// once per signal, in one call that lets them in: ppoll on the
	// sender's pidfd while it serves, sigsuspend otherwise. Its mask
	// changes only around a watch that is not a sleep, and a watch begins
	// only after a sleep or a look (every k_cpu_look_ms): never in the
	// handlers, and not for bits that a watch catches. On a loaded
	// machine bits come further apart than a watch lasts, and then most
	// of them end a sleep.
	long sleeps = server["ppoll"] + server["rt_sigsuspend"];
	EXPECT_LE(sleeps, bits + ticks + 1) << log;
	EXPECT_LE(server["rt_sigprocmask"], 2 * (sleeps + elapsed_ms / k_cpu_look_ms + 10)) << log;
	// In the handlers: per bit its acknowledgement, per character a look
	// at the sender and the write, per tick the next one armed. A new
	// sender's pidfd is opened, and its pending signals read, once.
	std::map<std::string, long> &handlers = traced.in_handlers;
	EXPECT_EQ(handlers["pidfd_send_signal"], bits) << listed(handlers);
	EXPECT_EQ(handlers["write"], chars) << listed(handlers);
	EXPECT_EQ(handlers["poll"], chars + ticks) << listed(handlers);
	EXPECT_LT(others(handlers, {"pidfd_send_signal", "write", "poll", "timer_settime"}), 10)
	        << listed(handlers);
	// Where the sender is and where the server may run are looked at a
	// few times a second, however many bits come.
	long looks = server["sched_getaffinity"] + server["sched_setaffinity"] + server["pread64"];
	EXPECT_LE(looks, 4 * (elapsed_ms / k_cpu_look_ms + 4)) << log;
	EXPECT_LT(others(server, {"pidfd_send_signal", "poll", "write", "rt_sigreturn",
	                          "rt_sigsuspend", "ppoll", "rt_sigprocmask", "timer_settime",
	                          "sched_getaffinity", "sched_setaffinity", "pread64"}),
	          100)
	        << log;
#else
	// Without pidfds: acknowledgements and the look at the sender before
	// each character and at each tick are kill calls; the timer is the
	// interval timer.
	long ticks = server["setitimer"] - 1;
	EXPECT_GE(ticks, 0) << log;
	EXPECT_LT(ticks, 60) << log;
	long after = server["rt_sigreturn"] - bits - ticks;
	EXPECT_TRUE(after == 0 || after == 1) << log;
	EXPECT_EQ(server["kill"], bits + chars + ticks) << log;
	EXPECT_EQ(server["pidfd_send_signal"] + server["poll"] + server["ppoll"], 0) << log;
	EXPECT_LT(others(server, {"kill", "write", "rt_sigreturn", "rt_sigsuspend",
	                          "rt_sigprocmask", "setitimer"}),
	          100)
	        << log;
#endif

	std::string client_calls = read_file(client_log);
	std::map<std::string, long> client = syscall_counts(client_calls);
#ifndef ZN_PORTABLE_BUILD
	// The bits, through the server's pidfd; the start signal to itself
	// and one look at the server. It sleeps for each acknowledgement in
	// sigsuspend, woken besides by its timer a few times a second, which
	// is also when it shows it is alive and looks at its CPU.
	EXPECT_EQ(client["pidfd_send_signal"], bits) << client_calls;
	EXPECT_EQ(client["kill"], 2) << client_calls;
	long alarms = client["rt_sigreturn"] - bits - 1;
	EXPECT_GE(alarms, 0) << client_calls;
	EXPECT_LE(alarms, elapsed_ms / k_alive_check_ms + 4) << client_calls;
	// One return from sigsuspend may run the handler of an alarm that came
	// while the client was awake, and that of an acknowledgement, but
	// never a second acknowledgement, which waits for the next sleep.
	EXPECT_GE(client["rt_sigsuspend"], bits + 1) << client_calls;
	EXPECT_LE(client["rt_sigsuspend"], bits + 1 + alarms) << client_calls;
	EXPECT_LE(client["rt_sigprocmask"], 2 * (elapsed_ms / k_cpu_look_ms + 10)) << client_calls;
	long client_looks =
	        client["sched_getaffinity"] + client["sched_setaffinity"] + client["pread64"];
	EXPECT_LE(client_looks, 4 * (elapsed_ms / k_cpu_look_ms + 4)) << client_calls;
	EXPECT_LT(others(client,
	                 {"kill", "pidfd_send_signal", "rt_sigreturn", "rt_sigsuspend",
	                  "rt_sigprocmask", "sched_getaffinity", "sched_setaffinity", "pread64"}),
	          200)
	        << client_calls;
#else
	// The bits, the start signal to itself, and one look at the server.
	// Without /proc a client also asks, with kill, whether the server of
	// each ticket it finds (other tests') still runs. It spins for each
	// acknowledgement.
	EXPECT_GE(client["kill"], bits + 2) << client_calls;
	EXPECT_LT(client["kill"], bits + 200) << client_calls;
	EXPECT_LT(others(client, {"kill", "rt_sigreturn"}), 200) << client_calls;
#endif
}
