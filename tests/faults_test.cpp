// Faults from outside: a server killed, stopped, or writing to a reader
// that has gone or is slow; senders that end at every point of a message.

#include "e2e.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

using Faults = E2E;

namespace {

// A server whose standard output is a pipe held by the test.
struct s_piped {
	t_child *server = nullptr;
	int fd = -1;
	std::string got; // everything read so far, PID line included
	std::string pid;
	~s_piped()
	{
		if (fd >= 0)
			close(fd);
	}
};
typedef struct s_piped t_piped;

// Reads what is there; true at end of file.
bool drain(t_piped &p)
{
	char buf[65536];
	for (;;) {
		ssize_t n = read(p.fd, buf, sizeof buf);
		if (n > 0)
			p.got.append(buf, static_cast<size_t>(n));
		else
			return n == 0;
	}
}

std::string body(const t_piped &p)
{
	return p.got.substr(p.got.find('\n') + 1);
}

class PipedFaults : public Faults {
      protected:
	void start(t_piped &p, const char *bin, int pipe_size = 0, t_spawn opts = {},
	           bool nonblocking = false)
	{
		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		if (pipe_size > 0) {
			ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, pipe_size), 0);
		}
		if (nonblocking) {
			ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
		}
		opts.stdout_fd = fds[1];
		p.server = &spawn({bin}, opts);
		close(fds[1]);
		p.fd = fds[0];
		fcntl(p.fd, F_SETFL, O_NONBLOCK);
		ASSERT_TRUE(wait_for(
		        [&] {
			        drain(p);
			        return p.got.find('\n') != std::string::npos;
		        },
		        10000));
		p.pid = p.got.substr(0, p.got.find('\n'));
	}
};

// Whether the server waits for room on its output: in a write to a full
// pipe, or, where the pipe does not block, in poll.
bool waits_for_room(const t_child &server, bool nonblocking)
{
	if (!nonblocking)
		return blocked_writing(server.pid, 1);
	std::string call = read_file("/proc/" + std::to_string(server.pid) + "/syscall");
	return call.rfind(std::to_string(SYS_poll) + " ", 0) == 0 ||
	       call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0;
}

// How a killed server ends for its clients: reaped at once, as a shell
// would, or left a zombie (the test, its parent, does not reap it).
// Without pidfds a zombie looks alive until the bit bound, so that build
// has the first alone.
std::vector<bool> ways_a_server_ends()
{
#ifndef ZN_PORTABLE_BUILD
	return {true, false};
#else
	return {true};
#endif
}

void end_server(t_child &s, bool reaped)
{
	if (reaped) {
		kill_child(s);
		return;
	}
	ASSERT_EQ(kill(s.pid, SIGKILL), 0);
	ASSERT_TRUE(wait_zombie(s, 5000));
}

} // namespace

// Reaped at once, as a shell would, or left a zombie (the test, its
// parent, does not reap it): either way it has ended, and the client must
// not need its bound between bits to see it. This client's bound is ten
// minutes: one that did not look would wait that long, and then say the
// server stopped answering. The server is stopped first, so that the
// message is cut in the middle however slow the test is to kill it.
TEST_F(Faults, AServerKilledMidMessageIsReportedWithinASecondOrSo)
{
	const std::string msg = seven_bit_text(100000, 21);
	for (bool reaped : ways_a_server_ends()) {
		SCOPED_TRACE(reaped ? "reaped" : "a zombie");
		t_child &s = start_server();
		t_child &cl = spawn({k_client_long_bit, pid_of(s), msg});
		ASSERT_TRUE(wait_body(s, 100, 30000));
		kill_child(s, SIGSTOP);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 10000));
		ASSERT_LT(body_of(s).size(), msg.size()) << "the message was through";
		ASSERT_NO_FATAL_FAILURE(end_server(s, reaped));
		ASSERT_TRUE(wait_exit(cl, 60000)) << "the client did not see its server gone";
		EXPECT_EQ(exit_code(cl), 1);
		EXPECT_EQ(err_of(cl).rfind("client: server " + pid_of(s) + " is gone (", 0), 0u)
		        << err_of(cl);
	}
}

// A client waiting for its turn looks at its server too: killed, reaped
// or left a zombie, the server is gone, and the client says so and
// leaves the queue. The ticket ahead is the test's, and never ages, so
// a client that does not look waits until its own first bound (30 s in
// the client used here) and then says the server is busy.
TEST_F(Faults, AQueuedClientSeesItsServerEnd)
{
	for (bool reaped : ways_a_server_ends()) {
		SCOPED_TRACE(reaped ? "reaped" : "a zombie");
		t_child &s = start_server(k_server_fast);
		std::string lock = lock_dir();
		int held = hold_ticket(lock, s);
		ASSERT_GE(held, 0);
		t_child &cl = spawn({k_client_patient, pid_of(s), "never sent"});
		ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 2; }, 10000));
		ASSERT_NO_FATAL_FAILURE(end_server(s, reaped));
		ASSERT_TRUE(wait_exit(cl, 60000));
		EXPECT_EQ(exit_code(cl), 1);
		EXPECT_EQ(err_of(cl), "client: server " + pid_of(s) + " is gone\n");
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{pid_of(s) + ".1"});
		give_up_ticket(lock, s, held);
	}
}

TEST_F(Faults, AStoppedServerMakesTheClientGiveUpAndServesAgainWhenContinued)
{
	t_child &s = start_server(k_server_fast);
	std::string msg = seven_bit_text(20000, 22);
	t_child &cl = spawn({k_client_fast, pid_of(s), msg});
	ASSERT_TRUE(wait_body(s, 100, 30000));
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_exit(cl, 10000));
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(err_of(cl).rfind(
	                  "client: server " + pid_of(s) + " stopped answering for 1500 ms (", 0),
	          0u)
	        << err_of(cl);
	kill_child(s, SIGCONT);
	// The stopped server still holds the gone client's last bit; the next
	// client's first bit could merge with it and be lost. Once the server
	// has taken it, it closes the truncated message.
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 1; }, 10000));
	t_child *after = nullptr;
	ASSERT_EQ(run({k_client_fast, pid_of(s), "after the stop"}, 30000, &after), 0)
	        << err_of(*after);
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 2; }, 5000));
	std::vector<std::string> got = messages_of(body_of(s));
	EXPECT_EQ(msg.compare(0, got[0].size(), got[0]), 0)
	        << "the truncated message is not a prefix";
	EXPECT_EQ(got[1], "after the stop");
}

TEST_F(Faults, ASenderEndingAtAnyPointLeavesOnlyWholeCharactersAndAClosedMessage)
{
	t_child &s = start_server();
	const std::string msg = "xyz";
	std::string want;
	// Bits 1 to 20 of "xyz" and its terminator: inside the first
	// character, at its end, inside and at the end of the later ones.
	for (int bits : {1, 3, 6, 7, 8, 13, 14, 20, 21, 27}) {
		ASSERT_EQ(run({k_fake_client, pid_of(s), msg, "--bits", std::to_string(bits)}), 0);
		std::string whole = msg.substr(0, static_cast<size_t>(bits / 7));
		want += whole.empty() ? "" : whole + '\0';
		std::string next = "next after " + std::to_string(bits);
		ASSERT_EQ(run({k_client, pid_of(s), next}), 0);
		want += next + '\0';
		ASSERT_TRUE(wait_body(s, want.size(), 5000));
		EXPECT_EQ(body_of(s), want) << "after " << bits << " bits";
	}
}

// A sender killed while its bit waits at a stopped server: in the middle
// of a character, or the 7th bit, which would finish one. Once the server
// goes on, nothing of the dead sender's is written, not even a character
// it finished. And the next client sends nothing until the server has
// taken that bit: a first bit of the same kind would merge with it and be
// lost. Its first bit (a 1, for "after") is of the other kind than the
// one pending (a 0 of "x"), so that the server's pending signals show it
// if it comes too soon.
TEST_F(Faults, ADeadSendersBitLeftPendingIsDroppedAndTheNextClientWaitsForIt)
{
	for (const char *sent : {"4", "6"}) {
		SCOPED_TRACE(std::string("pending after bit ") + sent);
		t_child &s = start_server();
		t_child &gone = spawn(
		        {k_fake_client, pid_of(s), "xyz", "--bits", sent, "--then", "signal"});
		ASSERT_TRUE(wait_output(
		        gone, [](const std::string &o) { return o == "holding\n"; }, 5000));
		ASSERT_EQ(kill(s.pid, SIGSTOP), 0);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
		ASSERT_EQ(kill(gone.pid, SIGHUP), 0);
		ASSERT_TRUE(wait_for([&] { return pending_signals(s.pid) & signal_bit(SIGUSR2); },
		                     5000));
		kill_child(gone);
		std::string lock = lock_dir();
		t_child &cl = spawn({k_client, pid_of(s), "after"});
		ASSERT_TRUE(wait_for([&] { return !tickets_of(lock, s).empty(); }, 10000));
#ifndef ZN_PORTABLE_BUILD
		// The client has its ticket and its turn: only the pending bit
		// holds it back, for as long as the server is stopped. (Without
		// /proc it cannot see the bit, and goes on.)
		EXPECT_FALSE(wait_for([&] { return pending_signals(s.pid) & signal_bit(SIGUSR1); },
		                      1500))
		        << "the first bit did not wait for the bit pending at the server";
#endif
		ASSERT_EQ(kill(s.pid, SIGCONT), 0);
		ASSERT_TRUE(wait_exit(cl, 30000));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		ASSERT_TRUE(wait_body(s, 6, 5000));
		EXPECT_EQ(body_of(s), "after"s + '\0');
	}
}

// A server that cannot even write its PID line can serve nobody.
TEST_F(Faults, AServerThatCannotWriteItsPidLineSaysSoAndExits)
{
	const struct {
		const char *path;
		int flags;
		std::string err;
	} cases[] = {
	        {"/dev/full", O_WRONLY, "No space left on device"},
	        {"/dev/null", O_RDONLY, "Bad file descriptor"}, // as good as closed
	};
	for (const auto &c : cases) {
		int fd = open(c.path, c.flags | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		t_spawn opts;
		opts.stdout_fd = fd;
		t_child &s = spawn({k_server}, opts);
		close(fd);
		ASSERT_TRUE(wait_exit(s, 5000)) << c.path;
		EXPECT_EQ(exit_code(s), 1) << c.path;
		EXPECT_EQ(err_of(s), "server: cannot write to standard output: " + c.err + "\n");
	}
}

// A character is answered only once it is written. When a write fails for
// good, because the reader has gone, the seventh bit is never answered
// and the client reports the server gone. The server dies of SIGPIPE, or,
// where its parent left SIGPIPE ignored, says so and exits. It is reaped
// as it ends, as a shell would: a server left a zombie is another test's
// case.
TEST_F(PipedFaults, AServerWhoseReaderHasGoneEndsAndTheClientSaysSo)
{
	for (bool ignored : {false, true}) {
		SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE by default");
		t_piped p;
		t_spawn opts;
		if (ignored)
			opts.ignored = {SIGPIPE};
		start(p, k_server, 0, opts);
		close(p.fd);
		p.fd = -1;
		t_child &cl = spawn({k_client, p.pid, "Hi"});
		ASSERT_TRUE(wait_exit(*p.server, 5000));
		if (ignored) {
			EXPECT_EQ(exit_code(*p.server), 1);
			EXPECT_EQ(err_of(*p.server),
			          "server: cannot write to standard output: Broken pipe\n");
		} else
			EXPECT_TRUE(WIFSIGNALED(p.server->status) &&
			            WTERMSIG(p.server->status) == SIGPIPE);
		ASSERT_TRUE(wait_exit(cl, 10000));
		EXPECT_EQ(exit_code(cl), 1);
		EXPECT_EQ(err_of(cl),
		          "client: server " + p.pid +
		                  " is gone (0 of 2 bytes, 6 of 21 bits acknowledged)\n");
	}
}

// Also when the output does not block: the server then waits until it
// can write, rather than lose the bytes the pipe has no room for. The
// message is longer than the pipe holds, and the test waits on what
// arrives, never on a bound of its own: a slow machine slows it down.
TEST_F(PipedFaults, ASlowReaderWithinTheBoundLosesNothing)
{
	for (bool nonblocking : {false, true}) {
		SCOPED_TRACE(nonblocking ? "non-blocking output" : "blocking output");
		t_piped p;
		start(p, k_server, 4096, {}, nonblocking);
		std::string msg = seven_bit_text(6000, 23);
		t_child &cl = spawn({k_client_long_bit, p.pid, msg});
		// The pipe fills, the server waits to write, and so does the client.
		int queued = 0;
		ASSERT_TRUE(wait_advancing([&] { return queued >= 4096; },
		                           [&] {
			                           if (ioctl(p.fd, FIONREAD, &queued) != 0)
				                           queued = 0;
			                           return static_cast<long long>(queued);
		                           },
		                           k_stall_ms));
		// The server waits for room on its output, and the client for an
		// answer, as long as the reader does not read: this client would
		// wait ten minutes for one, so a slow test cannot run it out.
		ASSERT_TRUE(wait_for([&] { return waits_for_room(*p.server, nonblocking); }, 30000))
		        << "the server does not wait for its output";
		EXPECT_FALSE(wait_exit(cl, 0)) << "the client gave up: " << err_of(cl);
		ASSERT_TRUE(wait_advancing(
		        [&] {
			        drain(p);
			        return wait_exit(cl, 0);
		        },
		        [&] { return static_cast<long long>(p.got.size()); }, k_stall_ms));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		ASSERT_TRUE(wait_for(
		        [&] {
			        drain(p);
			        return body(p).size() >= msg.size() + 1;
		        },
		        5000));
		EXPECT_EQ(body(p), msg + '\0');
		kill_child(*p.server);
	}
}

// Signals that come while the server waits on a full output wait for it,
// and change nothing. Here the server's PID line meets a full pipe, and
// anybody's SIGALRM (which the server takes for a tick) comes again and
// again: it stays pending, and once the reader reads, the line comes
// whole and the server serves.
TEST_F(PipedFaults, SignalsThatComeWhileTheOutputIsFullWaitForIt)
{
	if (read_file("/proc/self/syscall").empty())
		SKIP_ON_THIS_MACHINE("no /proc/PID/syscall to see where the server waits");
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
	fcntl(fds[1], F_SETFL, O_NONBLOCK);
	std::string filler;
	while (write(fds[1], "x", 1) == 1)
		filler += 'x';
	fcntl(fds[1], F_SETFL, 0);
	t_piped p;
	t_spawn opts;
	opts.stdout_fd = fds[1];
	p.server = &spawn({k_server}, opts);
	close(fds[1]);
	p.fd = fds[0];
	fcntl(p.fd, F_SETFL, O_NONBLOCK);
	ASSERT_TRUE(wait_for([&] { return blocked_writing(p.server->pid, 1); }, 10000))
	        << err_of(*p.server);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(kill(p.server->pid, SIGALRM), 0);
	EXPECT_TRUE(wait_for(
	        [&] { return (pending_signals(p.server->pid) & signal_bit(SIGALRM)) != 0; }, 5000));
	EXPECT_TRUE(blocked_writing(p.server->pid, 1));
	std::string line = std::to_string(p.server->pid) + "\n";
	ASSERT_TRUE(wait_for(
	        [&] {
		        drain(p);
		        return p.got.size() >= filler.size() + line.size();
	        },
	        10000))
	        << err_of(*p.server);
	EXPECT_EQ(p.got, filler + line);
	p.got = line;
	t_child *cl = nullptr;
	ASSERT_EQ(run({k_client, std::to_string(p.server->pid), "Hi"}, 15000, &cl), 0)
	        << err_of(*cl);
	ASSERT_TRUE(wait_for(
	        [&] {
		        drain(p);
		        return body(p).size() >= 3;
	        },
	        5000));
	EXPECT_EQ(body(p), "Hi"s + '\0');
	EXPECT_EQ(err_of(*p.server), "");
}

TEST_F(PipedFaults, AReaderSlowerThanTheBoundFailsOneClientAndCorruptsNothing)
{
	t_piped p;
	start(p, k_server_fast, 4096);
	std::string msg = seven_bit_text(12000, 24);
	t_child &cl = spawn({k_client_fast, p.pid, msg});
	// Until the pipe is full, and then the client's bound (1.5 s).
	ASSERT_TRUE(wait_advancing([&] { return wait_exit(cl, 0); },
	                           [&] {
		                           int queued = 0;
		                           return ioctl(p.fd, FIONREAD, &queued) == 0
		                                          ? static_cast<long long>(queued)
		                                          : 0LL;
	                           },
	                           k_stall_ms));
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(
	        err_of(cl).rfind("client: server " + p.pid + " stopped answering for 1500 ms (", 0),
	        0u)
	        << err_of(cl);
	t_child &next = spawn({k_client_fast, p.pid, "next"});
	ASSERT_TRUE(wait_advancing(
	        [&] {
		        drain(p);
		        return wait_exit(next, 0);
	        },
	        [&] { return static_cast<long long>(p.got.size()); }, k_stall_ms));
	EXPECT_EQ(exit_code(next), 0) << err_of(next);
	ASSERT_TRUE(wait_for(
	        [&] {
		        drain(p);
		        return messages_of(body(p)).size() == 2;
	        },
	        5000));
	std::vector<std::string> got = messages_of(body(p));
	EXPECT_EQ(msg.compare(0, got[0].size(), got[0]), 0)
	        << "the truncated message is not a prefix";
	EXPECT_GE(got[0].size(), 4096u);
	EXPECT_EQ(got[1], "next");
}
