// What the client trusts, and what it refuses before its first bit: a
// server whose PID another process takes in the middle of a message, a
// view of the queue that an error cuts short, a server that may not
// signal the client back, and a process that is no server. And the
// server as PID 1 of a PID namespace, where the kernel gives SIGINT,
// SIGTERM and SIGHUP no default action.

#include "e2e.h"
#include "other_user.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

class ClientTrust : public E2E {};

// The line of a client that had no turn for want of descriptors.
bool names_the_shortage(const std::string &err)
{
	return err.rfind("client: ", 0) == 0 && err.find('\n') == err.size() - 1 &&
	       err.find("Too many open files") != std::string::npos;
}

} // namespace

// As root, in a PID namespace: a client is stopped mid-message, its server
// is killed, and the PID goes to a new server or to a process that is no
// server (fixtures/restart_server.sh). Continued, the client's next bit
// fails: the new server writes nothing of the old message, the other
// process survives, and the client says its server is gone.
TEST_F(ClientTrust, ABitNeverReachesTheProcessThatTookTheServersPid)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without pidfds the client knows its server by PID alone, and its next "
	                "bit goes to whichever process holds that PID";
#endif
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	for (const char *c : {"server", "bystander"}) {
		SCOPED_TRACE(c);
		std::string at = dir + "/" + c;
		ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
		t_child &ns = spawn({"/usr/bin/env", "unshare", "--pid", "--fork", "--kill-child",
		                     "--mount-proc", "sh", ZN_RESTART_SERVER, c, k_server,
		                     ZN_CLIENT_SHARED_TMP, at});
		ASSERT_TRUE(wait_exit(ns, 60000)) << err_of(ns);
		EXPECT_EQ(read_file(at + "/note"), "");
		EXPECT_EQ(read_file(at + "/code"), "1\n");
		std::string err = read_file(at + "/err");
		EXPECT_NE(err.find("client: server 2 is gone ("), std::string::npos) << err;
		if (std::string(c) == "server") {
			EXPECT_EQ(read_file(at + "/out"), "2\nfresh"s + '\0');
		}
	}
}

// Any error that keeps the client from seeing the whole queue leaves it
// without a turn: with too few descriptors to hold the server's pidfd,
// open the directory, list it, make its ticket, open the ticket ahead
// or read the server's pending signals, it says so in one line and
// sends nothing, never past the ticket held ahead of it. With enough, it
// queues and delivers in its turn. Each limit is tried alone, so that no
// client waits behind the held ticket longer than its own try.
TEST_F(ClientTrust, AClientThatCannotSeeTheQueueHasNoTurn)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	auto limited = [](int limit, std::vector<std::string> argv) {
		argv.insert(argv.begin(),
		            {"/bin/sh", "-c",
		             "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""});
		return argv;
	};
	// The fewest descriptors with which the client starts at all (the
	// dynamic loader, and the sanitizers, need some of their own). Its
	// turn and first answer it waits for 30 s, well past a loaded
	// machine's slowest try.
	int least = 3;
	while (least < 32 && run(limited(least, {ZN_CLIENT_PATIENT})) != 2)
		least++;
	ASSERT_LT(least, 32) << "the client does not start under any limit";
	std::string want;
	std::vector<int> codes;
	for (int limit = least; limit <= least + 9; limit++) {
		SCOPED_TRACE("limit " + std::to_string(limit));
		int held = hold_ticket(lock, s);
		ASSERT_GE(held, 0);
		std::string message = "limit " + std::to_string(limit);
		t_child &cl = spawn(limited(limit, {ZN_CLIENT_PATIENT, pid_of(s), message}));
		// Queued behind the held ticket, or gone for want of descriptors;
		// a client that goes on to send past it does so within moments.
		ASSERT_TRUE(wait_for(
		        [&] { return wait_exit(cl, 0) || tickets_of(lock, s).size() > 1; }, 10000));
		wait_exit(cl, 300);
		EXPECT_EQ(body_of(s), want) << "a bit went past the queue";
		give_up_ticket(lock, s, held);
		ASSERT_TRUE(wait_exit(cl, 15000));
		codes.push_back(exit_code(cl));
		if (exit_code(cl) == 0) {
			want += message + '\0';
			ASSERT_TRUE(wait_body(s, want.size(), 10000));
		} else {
			EXPECT_EQ(exit_code(cl), 1);
			EXPECT_TRUE(names_the_shortage(err_of(cl))) << err_of(cl);
		}
		EXPECT_EQ(body_of(s), want);
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
	}
	EXPECT_EQ(codes.front(), 1) << "the fewest descriptors were enough";
	EXPECT_EQ(codes.back(), 0) << "the most descriptors were not enough";
}

// By the rules of kill(2) a server of another user may not signal the
// client back (unless it is root): the client refuses at once, and sends
// nothing. A client of the server's own user is served.
TEST_F(ClientTrust, RefusesAServerThatCannotAnswerIt)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without /proc the client cannot see the server's user IDs";
#endif
	if (geteuid() != 0)
		SKIP_ON_THIS_MACHINE("needs root, to run the programs as a second user");
	if (run(as_user(65534, {"true"})) != 0)
		SKIP_ON_THIS_MACHINE("setpriv cannot run a program as user 65534 here");
	ASSERT_TRUE(shared_tmp_ready());
	const struct {
		const char *name;
		bool server_is_nobody;
		bool client_is_nobody;
		const char *refusal; // after "client: ", with N for the PID; or served
	} cases[] = {
	        {"root client, nobody's server", true, false,
	         "server N runs as user 65534 and cannot answer user 0; nothing sent\n"},
	        {"nobody's client, root's server", false, true,
	         "cannot signal server N: Operation not permitted\n"},
	        {"nobody's client, nobody's server", true, true, nullptr},
	        {"root client, root's server", false, false, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> server = {k_server_fast};
		if (c.server_is_nobody)
			server = as_user(65534, server);
		t_child &s =
		        start_server(server[0].c_str(),
		                     std::vector<std::string>(server.begin() + 1, server.end()));
		std::vector<std::string> client = {ZN_CLIENT_SHARED_TMP, pid_of(s), "hello"};
		if (c.client_is_nobody)
			client = as_user(65534, client);
		t_child *cl = nullptr;
		auto started = std::chrono::steady_clock::now();
		ASSERT_EQ(run(client, 20000, &cl), c.refusal ? 1 : 0) << err_of(*cl);
		if (c.refusal) {
			EXPECT_LT(std::chrono::steady_clock::now() - started,
			          std::chrono::seconds(2))
			        << "it did not refuse at once";
			std::string line = c.refusal;
			line.replace(line.find('N'), 1, pid_of(s));
			EXPECT_EQ(err_of(*cl), "client: " + line);
			EXPECT_EQ(body_of(s), "");
		} else {
			ASSERT_TRUE(wait_body(s, 6, 5000));
			EXPECT_EQ(body_of(s), "hello"s + '\0');
		}
	}
}

// A process that ignores the bit signals would lose every one: refused
// at once, and it lives on. One that takes their default action ends at
// the first bit, and the client says it was no server.
TEST_F(ClientTrust, SaysSoWhenThePidIsNoServers)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without /proc the client cannot see what a process does with the bit "
	                "signals, and without pidfds a killed child that is not reaped looks "
	                "alive";
#endif
	t_spawn deaf;
	deaf.ignored = {SIGUSR1, SIGUSR2};
	t_child &ignoring = spawn({"/bin/sleep", "600"}, deaf);
	ASSERT_TRUE(wait_for(
	        [&] {
		        return read_file("/proc/" + std::to_string(ignoring.pid) + "/cmdline")
		                       .rfind("/bin/sleep", 0) == 0;
	        },
	        5000));
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, std::to_string(ignoring.pid), "Hi"}, 10000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: process " + std::to_string(ignoring.pid) +
	                               " is not a server: it ignores SIGUSR1; nothing sent\n");
	EXPECT_FALSE(wait_exit(ignoring, 0)) << "the process died";

	t_child &plain = spawn({"/bin/sleep", "600"});
	ASSERT_TRUE(wait_for(
	        [&] {
		        return read_file("/proc/" + std::to_string(plain.pid) + "/cmdline")
		                       .rfind("/bin/sleep", 0) == 0;
	        },
	        5000));
	EXPECT_EQ(run({k_client_fast, std::to_string(plain.pid), "Hi"}, 10000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: process " + std::to_string(plain.pid) +
	                               " ended at the first bit: it was not a server (0 of 2 "
	                               "bytes, 0 of 21 bits acknowledged)\n");
}

// "Busy" only when other clients were ahead: a stopped server with one
// stray bit pending, and nobody in the queue, is a server that does not
// take its signals.
TEST_F(ClientTrust, ABitLeftPendingWithNobodyAheadIsNoBusyServer)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without /proc the client cannot see the server's pending signals";
#endif
	t_child &s = start_server(k_server_fast);
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
	// From a process that ends at once: the server's answer, if any,
	// reaches nobody.
	ASSERT_EQ(run({"/bin/kill", "-USR2", pid_of(s)}), 0);
	ASSERT_FALSE(wait_bits_taken(s.pid, 0));
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "Hi"}, 10000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: server " + pid_of(s) +
	                               " kept a signal pending for 3 s (stopped, or not taking "
	                               "signals); nothing sent\n");
	kill_child(s, SIGCONT);
}

// On a terminal, a client that has waited a second says what for: its
// turn, then (with the server stopped) the server's first answer.
TEST_F(ClientTrust, SaysWhatItWaitsForOnATerminal)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	int master = -1;
	// It waits 30 s for its turn and first answer, however slow the
	// machine is to show each line.
	t_child &cl = spawn_on_terminal({ZN_CLIENT_PATIENT, pid_of(s), "Hi"}, &master);
	ASSERT_GE(master, 0);
	std::string shown;
	auto shows = [&](const std::string &text) {
		return wait_for(
		        [&] {
			        read_ready(master, &shown);
			        return shown.find(text) != std::string::npos;
		        },
		        5000);
	};
	EXPECT_TRUE(shows("\rclient: waiting for its turn at server " + pid_of(s) +
	                  ": 1 client ahead\033[K"))
	        << shown;
	kill_child(s, SIGSTOP);
	give_up_ticket(lock, s, held);
	EXPECT_TRUE(shows("\rclient: waiting for server " + pid_of(s) + " to answer\033[K"))
	        << shown;
	kill_child(s, SIGCONT);
	ASSERT_TRUE(wait_exit(cl, 10000));
	EXPECT_EQ(exit_code(cl), 0);
	close(master);
	ASSERT_TRUE(wait_body(s, 3, 5000));
	EXPECT_EQ(body_of(s), "Hi"s + '\0');
}

// The server as PID 1 of its own PID namespace, as in a container: it
// ends on SIGINT, SIGTERM and SIGHUP with the status a shell shows for
// them, 128 + the signal, which unshare passes on.
TEST_F(ClientTrust, AServerThatIsPidOneEndsOnTheSignalsThatEndOthers)
{
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		t_child &ns =
		        start_server("/usr/bin/env", {"unshare", "--pid", "--fork", "--kill-child",
		                                      "--mount-proc", k_server});
		ASSERT_EQ(pid_of(ns), "1");
		std::string kids = read_file("/proc/" + std::to_string(ns.pid) + "/task/" +
		                             std::to_string(ns.pid) + "/children");
		pid_t server = atoi(kids.c_str());
		ASSERT_GT(server, 0) << "no server under unshare";
		ASSERT_EQ(kill(server, sig), 0);
		ASSERT_TRUE(wait_exit(ns, 10000)) << "the server did not end";
		EXPECT_EQ(exit_code(ns), 128 + sig);
	}
}
