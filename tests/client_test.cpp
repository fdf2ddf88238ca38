// The client against a receiver that records every bit it gets, and
// against the real server: the bits on the wire, its errors, its exit
// statuses, and what it does when the server or the signals misbehave.

#include "bounds.h"
#include "e2e.h"
#include "other_user.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

using Client = E2E;

namespace {

// The line of a client whose bit the server took for another process's
// signal: the server took it and waits for the next without a word.
// Without /proc the client cannot see the server wait, and says at its
// bit bound (the short one, 1.5 s) that the server stopped answering.
std::string lost_bit_line(long bit, long total, const char *sig, const std::string &server,
                          const std::string &how_far)
{
#ifdef ZN_PORTABLE_BUILD
	(void)bit;
	(void)total;
	(void)sig;
	return "client: server " + server + " stopped answering for 1500 ms (" + how_far +
	       "); a signal from another process, to the server or to this client, may have "
	       "merged with a bit or its answer\n";
#else
	return "client: bit " + std::to_string(bit) + " of " + std::to_string(total) +
	       " was lost: a " + sig + " from another process reached server " + server +
	       " with it (" + how_far + ")\n";
#endif
}

// What a server that takes bits without a word has of the client's last
// bit: where the client sees it wait with nothing pending, the bit went
// k_resends_max times more, since a bit that merged into another
// process's signal is sent again; the portable client cannot see that,
// and sends it once.
std::string last_bit_taken(const std::string &bit)
{
#ifdef ZN_PORTABLE_BUILD
	return bit;
#else
	std::string copies = bit;
	for (int i = 0; i < k_resends_max; i++)
		copies += bit;
	return copies;
#endif
}

const char k_usage[] = "usage: ./client [server pid] [message]\n";

// A process that no longer exists: a child of ours that has exited and
// been reaped. Its PID is free until the kernel hands it out again, which
// takes a full turn of the PID space.
pid_t vanished_pid()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, nullptr, 0);
	return pid;
}

} // namespace

// The bits on the wire, against a receiver written from the wire rules
// alone; a row without bits is checked by decoding what arrived.
TEST_F(Client, SendsEachCharacterAsSevenBitsMostSignificantFirst)
{
	struct {
		std::string msg;
		std::string bits;
	} cases[] = {
	        {"A", "1000001"
	              "0000000"},
	        {"", "0000000"},
	        {"\x7f", "1111111"
	                 "0000000"},
	        {"Hi", "1001000"
	               "1101001"
	               "0000000"},
	        {"The quick brown fox jumps over the lazy dog. 0123456789 ~!@#$%^&*()", ""},
	};
	for (const auto &c : cases) {
		t_child &fake = start_server(k_fake_server);
		t_child *cl = nullptr;
		ASSERT_EQ(run({k_client, pid_of(fake), c.msg}, 10000, &cl), 0) << err_of(*cl);
		if (!c.bits.empty()) {
			EXPECT_EQ(body_of(fake), c.bits) << '"' << c.msg << '"';
		}
		EXPECT_EQ(body_of(fake).size(), 7 * (c.msg.size() + 1)) << '"' << c.msg << '"';
		EXPECT_EQ(decode_bits(body_of(fake)), c.msg + '\0');
		EXPECT_EQ(out_of(*cl), "");
		EXPECT_EQ(err_of(*cl), "");
	}
}

TEST_F(Client, WrongArgumentCountPrintsTheUsageLine)
{
	const std::vector<std::vector<std::string>> cases = {
	        {k_client},
	        {k_client, "123"},
	        {k_client, "123", "a", "b"},
	        {k_client, "123", "a", "b", "c"},
	};
	for (const auto &argv : cases) {
		t_child *cl = nullptr;
		EXPECT_EQ(run(argv, 5000, &cl), 2) << argv.size();
		EXPECT_EQ(out_of(*cl), k_usage);
		EXPECT_EQ(err_of(*cl), "");
	}
}

TEST_F(Client, RefusesAPidThatNamesNoSingleProcess)
{
	t_child &fake = start_server(k_fake_server);
	long long live = atoll(pid_of(fake).c_str());
	const struct {
		std::string arg;
		std::string shown; // in the error line; the argument itself when empty
	} cases[] = {
	        {"0", ""},
	        {"-5", ""},
	        {"abc", ""},
	        {"", ""},
	        {"+-5", ""},
	        {"- 5", ""},
	        {"-0", ""},
	        {"+", ""},
	        {std::to_string((1LL << 32) + live), ""},  // would wrap to the live PID
	        {std::to_string(-(1LL << 32) + live), ""}, // likewise, from below
	        {"-4294967295", ""},                       // would wrap to 1
	        {"2147483648", ""},
	        {"123456789012345678901234567890", ""},
	        {"99999999999999999999999999999999999999", ""},
	        // Printable bytes are shown as typed, the space and the tilde
	        // at either end of them too; bytes a terminal would act on are
	        // shown as '?'.
	        {"~ ~/", ""},
	        {"\x1b]0;owned\x07", "?]0;owned?"},
	        {"\x1b[2J-1", "?[2J-1"},
	        {"\r\x7f-\x9b", "?"
	                        "?-?"},
	};
	for (const auto &c : cases) {
		const std::string &shown = c.shown.empty() ? c.arg : c.shown;
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client, c.arg, "hello"}, 5000, &cl), 1) << '"' << shown << '"';
		std::string err = err_of(*cl);
		EXPECT_EQ(err.rfind("client: invalid server PID \"" + shown + "\"", 0), 0u) << err;
		EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
		EXPECT_EQ(out_of(*cl), "");
	}
	expect_nothing_received(fake);
}

// Its own PID would make it its own server: it would take its own bits
// for acknowledgements, or end itself with the first SIGUSR2.
TEST_F(Client, RefusesItsOwnPid)
{
	t_child *cl = nullptr;
	// The shell's PID is the client's once the shell has exec'd it.
	EXPECT_EQ(run({"/bin/sh", "-c", "exec \"$0\" \"$$\" hello", k_client}, 5000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: " + std::to_string(cl->pid) +
	                               " is this client's own PID, not a server's\n");
}

TEST_F(Client, ReadsThePidAsWrittenInItsDigits)
{
	t_child &fake = start_server(k_fake_server);
	std::string pid = pid_of(fake);
	const std::string forms[] = {" \t" + pid, "+" + pid, pid + "xyz", "000" + pid,
	                             "\n +" + pid + " 7"};
	std::string want;
	for (const std::string &form : forms) {
		ASSERT_EQ(run({k_client, form, ""}), 0) << '"' << form << '"';
		want += "0000000";
	}
	EXPECT_EQ(body_of(fake), want);
}

TEST_F(Client, NoProcessWithThatPid)
{
	pid_t gone = vanished_pid();
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client, std::to_string(gone), "hello"}, 5000, &cl), 1);
	EXPECT_EQ(err_of(*cl),
	          "client: cannot signal server " + std::to_string(gone) + ": No such process\n");
}

TEST_F(Client, RefusesTextOutsideSevenBitAscii)
{
	t_child &fake = start_server(k_fake_server);
	const struct {
		std::string msg;
		std::string err;
	} cases[] = {
	        {"caf\xc3\xa9",
	         "client: byte 4 of the message is 0xc3: only seven-bit ASCII text can be sent\n"},
	        {"\x80",
	         "client: byte 1 of the message is 0x80: only seven-bit ASCII text can be sent\n"},
	        {"ok\xff",
	         "client: byte 3 of the message is 0xff: only seven-bit ASCII text can be sent\n"},
	};
	for (const auto &c : cases) {
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client, pid_of(fake), c.msg}, 5000, &cl), 1);
		EXPECT_EQ(err_of(*cl), c.err);
	}
	expect_nothing_received(fake);
}

// Each error line is one write, so the lines of clients that share a
// standard error never mix. Here standard error is a datagram socket,
// where every write is one datagram. A line longer than the client's
// buffer of 1024 bytes (an argument pasted by mistake) is cut there,
// and still ends in its newline.
TEST_F(Client, WritesEachErrorLineWithOneWrite)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
	pid_t gone = vanished_pid();
	const std::string pasted(2000, '7');
	const struct {
		std::vector<std::string> argv;
		std::string line;
	} cases[] = {
	        {{k_client, "abc", "hello"},
	         "client: invalid server PID \"abc\": expected a number from 1 to 2147483647\n"},
	        {{k_client, "\x1b[2J", "hello"},
	         "client: invalid server PID \"?[2J\": expected a number from 1 to 2147483647\n"},
	        {{k_client, std::to_string(gone), "hello"},
	         "client: cannot signal server " + std::to_string(gone) + ": No such process\n"},
	        {{k_client, std::to_string(gone), "caf\xc3\xa9"},
	         "client: byte 4 of the message is 0xc3: only seven-bit ASCII text can be sent\n"},
	        {{k_client, pasted, "hello"},
	         ("client: invalid server PID \"" + pasted).substr(0, 1023) + "\n"},
	};
	std::multiset<std::string> want;
	std::vector<t_child *> clients;
	t_spawn opts;
	opts.stderr_fd = sv[1];
	for (int round = 0; round < 3; round++)
		for (const auto &c : cases) {
			clients.push_back(&spawn(c.argv, opts));
			want.insert(c.line);
		}
	for (t_child *cl : clients) {
		ASSERT_TRUE(wait_exit(*cl, 10000));
		EXPECT_EQ(exit_code(*cl), 1);
	}
	close(sv[1]);
	std::multiset<std::string> got;
	char buf[4096];
	for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
		got.insert(std::string(buf, static_cast<size_t>(n)));
	close(sv[0]);
	EXPECT_EQ(got, want);
}

// The receiver answers nothing; SIGUSR1 from elsewhere must not move the
// transfer past its first bit, whether another process sends it with
// kill or queues it with sigqueue, naming the server as its sender.
TEST_F(Client, TakesAcknowledgementsOnlyFromTheServer)
{
	struct s_row {
		const char *how;
		bool queued;
		t_child *fake;
		t_child *client;
		t_child *sender;
	};
	typedef struct s_row t_row;
	t_row rows[] = {{"kill from another process", false, nullptr, nullptr, nullptr},
	                {"sigqueue naming the server", true, nullptr, nullptr, nullptr}};
	// The rows run side by side: each waits out the client's first bound.
	for (t_row &r : rows) {
		r.fake = &start_server(k_fake_server, {"--ack-limit", "0"});
		r.client = &spawn({k_client_fast, pid_of(*r.fake), "flooded"});
		ASSERT_TRUE(wait_body(*r.fake, 1, 5000)) << r.how;
		std::string target = std::to_string(r.client->pid);
		if (!r.queued)
			r.sender = &spawn({k_flood, target, "20"});
		else
			r.sender =
			        &spawn({k_forge, target, std::to_string(SIGUSR1),
			                std::to_string(SI_QUEUE), pid_of(*r.fake), "100000", "20"});
	}
	for (t_row &r : rows) {
		ASSERT_TRUE(wait_exit(*r.client, 15000)) << r.how;
		kill_child(*r.sender);
		EXPECT_EQ(exit_code(*r.client), 1) << r.how;
		EXPECT_EQ(body_of(*r.fake), "1") << r.how;
		EXPECT_EQ(err_of(*r.client).rfind("client: server " + pid_of(*r.fake) +
		                                          " did not answer within 3 s",
		                                  0),
		          0u)
		        << r.how << ": " << err_of(*r.client);
	}
}

namespace {

// Whether the process is in system call nr, as /proc/PID/syscall shows.
bool in_call(pid_t pid, long nr)
{
	std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
	return call.rfind(std::to_string(nr) + " ", 0) == 0;
}

} // namespace

// The waits that are no signal wait (the lock of the ticket ahead, and
// the wait for a server that keeps a bit pending) let the client's alarm
// and interrupts in, never a SIGUSR1: its default action would end the
// client. One sent to the client there waits, pending, while the client
// goes on waiting; the message then goes whole. The bit left pending in
// the second row is one from a process that has ended, which the server
// drops once it is continued.
TEST_F(Client, ASigusr1WhileItWaitsForItsTurnEndsNothing)
{
	const struct {
		const char *name;
		bool quiet;
	} rows[] = {{"behind the ticket ahead", false}, {"for a quiet server", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
#ifdef ZN_PORTABLE_BUILD
		if (row.quiet)
			continue; // without /proc, the client does not wait for a quiet server
#endif
		t_child &s = start_server();
		std::string lock = lock_dir();
		int held = -1;
		if (row.quiet) {
			kill_child(s, SIGSTOP);
			ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 10000));
			ASSERT_EQ(run({"/bin/sh", "-c", "kill -USR2 \"$0\"", pid_of(s)}), 0);
		} else {
			held = hold_ticket(lock, s);
			ASSERT_GE(held, 0);
		}
		const long waits_in = row.quiet ? SYS_ppoll : SYS_flock;
		std::string msg = "it waited";
		t_child &c = spawn({k_client, pid_of(s), msg});
		ASSERT_TRUE(wait_for([&] { return in_call(c.pid, waits_in); }, 10000))
		        << "the client does not wait";
		ASSERT_EQ(kill(c.pid, SIGUSR1), 0);
		// Pending while it waits on; or the client has ended.
		ASSERT_TRUE(wait_for(
		        [&] {
			        return wait_exit(c, 0) ||
			               (in_call(c.pid, waits_in) &&
			                (pending_signals(c.pid) & signal_bit(SIGUSR1)) != 0);
		        },
		        10000));
		ASSERT_FALSE(c.reaped)
		        << "the client ended: "
		        << (WIFSIGNALED(c.status) ? strsignal(WTERMSIG(c.status)) : err_of(c));
		if (row.quiet)
			kill_child(s, SIGCONT);
		else
			give_up_ticket(lock, s, held);
		ASSERT_TRUE(wait_exit(c, 30000));
		EXPECT_EQ(exit_code(c), 0)
		        << (WIFSIGNALED(c.status) ? strsignal(WTERMSIG(c.status)) : err_of(c));
		ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
		EXPECT_EQ(body_of(s), msg + '\0');
	}
}

TEST_F(Client, NeverClaimsSuccessUnderAFloodOfForeignSignals)
{
	t_child &s = start_server(k_server_fast);
	std::string msg = seven_bit_text(3000, 7);
	std::string body;
	for (int round = 0; round < 3; round++) {
		t_child &cl = spawn({k_client_fast, pid_of(s), msg});
		// Until its handler is in place a SIGUSR1 ends any process; the
		// flood starts once the transfer is under way.
		size_t before = body_of(s).size();
		ASSERT_TRUE(wait_body(s, before + 10, 10000));
		t_child &flood = spawn({k_flood, std::to_string(cl.pid), "10"});
		ASSERT_TRUE(wait_exit(cl, 60000));
		kill_child(flood);
		int code = exit_code(cl);
		ASSERT_TRUE(code == 0 || code == 1) << code;
		// Whatever happened, the server closes the message before the
		// next one, and a client that claims success delivered it whole.
		ASSERT_TRUE(wait_for(
		        [&] { return messages_of(body_of(s)).size() == size_t(round + 1); },
		        10000));
		std::string got = messages_of(body_of(s)).back();
		if (code == 0)
			EXPECT_EQ(got, msg) << "round " << round;
		else
			EXPECT_EQ(msg.rfind(got, 0), 0u) << "round " << round << ": not a prefix";
	}
}

// Its line says how far the message got, in whole bytes and in bits:
// after its first byte, and after its last but before the terminator.
TEST_F(Client, GivesUpOnASilentServer)
{
	const struct {
		const char *what;
		const char *option;
		const char *acks;
		const char *how_far;
	} k_rows[] = {
	        {"a server that hangs", "--hang-after", "10",
	         "1 of 7 bytes, 10 of 56 bits acknowledged"},
	        {"a server that hangs at the terminator", "--hang-after", "52",
	         "7 of 7 bytes, 52 of 56 bits acknowledged"},
	};
	for (const auto &row : k_rows) {
		SCOPED_TRACE(row.what);
		t_child &fake = start_server(k_fake_server, {row.option, row.acks});
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client_fast, pid_of(fake), "silence"}, 15000, &cl), 1);
		EXPECT_EQ(err_of(*cl), "client: server " + pid_of(fake) +
		                               " stopped answering for 1500 ms (" + row.how_far +
		                               "); a signal from another process, to the server "
		                               "or to this client, may have merged with a bit or "
		                               "its answer\n");
		EXPECT_EQ(body_of(fake).size(), std::stoul(row.acks))
		        << "a bit was sent twice or too many";
	}
	// A server that takes a bit and waits for the next without a word can
	// only have taken it for another process's signal: the client sends
	// it once more, and when that goes unanswered too, says so as soon as
	// it looks, and stops.
	t_child &fake = start_server(k_fake_server, {"--ack-limit", "10"});
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(fake), "silence"}, 15000, &cl), 1);
	EXPECT_EQ(err_of(*cl), lost_bit_line(11, 56, "SIGUSR1", pid_of(fake),
	                                     "1 of 7 bytes, 10 of 56 bits acknowledged"));
	EXPECT_EQ(body_of(fake), "1110011110" + last_bit_taken("1"))
	        << "a bit was sent too often or too many";
}

// A bit pending at a receiver that sleeps where it takes its signals has
// not been taken yet, of either kind: it is not lost, and does not go
// again, however many times the client looks. The receiver sleeps for a
// SIGHUP alone after its first bits, with the next one pending, a 0 or a
// 1, until the client has looked twice; then it goes on, and the message
// arrives with each bit once. The client waits ten minutes for each
// answer. So also where a SIGUSR1 of another process came to the client
// meanwhile, after which a bit taken for lost could not go again and the
// client would fail.
TEST_F(Client, ABitPendingAtASleepingReceiverIsNotTakenForLost)
{
	// "Hi" begins 1001000: its 2nd bit is a 0, its 4th a 1.
	const struct {
		const char *pending;
		int sig;
		const char *acks; // before the receiver sleeps
		bool stray;       // a SIGUSR1 of the test's to the client then
	} rows[] = {{"a 0", SIGUSR2, "1", false},
	            {"a 1", SIGUSR1, "3", false},
	            {"a 0, and a stray at the client", SIGUSR2, "1", true}};
	const std::string bits = "100100011010010000000";
	for (const auto &row : rows) {
		SCOPED_TRACE(row.pending);
		t_child &fake = start_server(k_fake_server, {"--stall-after", row.acks});
		t_child &cl = spawn({k_client_long_bit, pid_of(fake), "Hi"});
		ASSERT_TRUE(wait_for(
		        [&] {
			        return wait_exit(cl, 0) ||
			               (pending_signals(fake.pid) & signal_bit(row.sig)) != 0;
		        },
		        10000));
		if (row.stray) {
			ASSERT_EQ(kill(cl.pid, SIGUSR1), 0);
			ASSERT_TRUE(wait_for(
			        [&] {
				        return wait_exit(cl, 0) ||
				               (pending_signals(cl.pid) & signal_bit(SIGUSR1)) == 0;
			        },
			        10000));
		}
		// Each look comes at a tick of the client's timer, which writes
		// the time into its ticket.
		std::string ticket = lock_dir() + "/" + pid_of(fake) + ".1";
		for (int looks = 0; looks < 3; looks++) {
			long long was = ticket_time(ticket);
			ASSERT_TRUE(wait_for(
			        [&] { return ticket_time(ticket) != was || wait_exit(cl, 0); },
			        10000));
		}
		EXPECT_FALSE(wait_exit(cl, 0)) << err_of(cl);
		kill_child(fake, SIGHUP);
		ASSERT_TRUE(wait_exit(cl, 10000));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		EXPECT_EQ(body_of(fake), bits) << "a bit went twice";
	}
}

// A kill that fails for another reason than a vanished server is no
// success either. As root, the receiver changes its user ID in the
// middle of the message, under a client that runs as another user, from
// a copy.
TEST_F(Client, SaysSoWhenItIsNoLongerPermittedToSignalTheServer)
{
	std::string why = why_not_as_user(65534, dir, {k_client_env_tmp});
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	t_child &fake =
	        start_server(k_fake_server, {"--as", "65534", "--drop-after", "10", "65533"});
	t_spawn queue;
	queue.env = {env_tmp(shared_tmp(dir))};
	t_child &cl = spawn(
	        as_user(65534, {shared_copy(dir, k_client_env_tmp), pid_of(fake), "Hi"}), queue);
	ASSERT_TRUE(wait_exit(cl, 10000));
	EXPECT_EQ(exit_code(cl), 1);
	// The eleventh bit, 1 of the i, is the one it could not send.
	EXPECT_EQ(err_of(cl), "client: cannot send SIGUSR1 to server " + pid_of(fake) +
	                              ": Operation not permitted (1 of 2 bytes, 10 of 21 bits "
	                              "acknowledged)\n");
	EXPECT_EQ(body_of(fake), "1001000110");
}

// Once the client gives up on a bit, the acknowledgement that comes too
// late must send no more. Its standard error is a full pipe, so that it
// stays in its report, after giving up, until the test reads.
TEST_F(Client, SendsNothingMoreOnceItHasGivenUp)
{
	if (read_file("/proc/self/syscall").empty())
		SKIP_ON_THIS_MACHINE("no /proc/PID/syscall to see where the client waits");
	t_child &fake = start_server(k_fake_server, {"--ack-limit", "10", "--ack-late"});
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
	fcntl(fds[1], F_SETFL, O_NONBLOCK);
	size_t filled = 0;
	while (write(fds[1], "x", 1) == 1)
		filled++;
	fcntl(fds[1], F_SETFL, 0);
	t_spawn opts;
	opts.stderr_fd = fds[1];
	t_child &cl = spawn({k_client_fast, pid_of(fake), "late"}, opts);
	close(fds[1]);
	ASSERT_TRUE(wait_body(fake, 11, 5000));
	ASSERT_TRUE(wait_for([&] { return blocked_writing(cl.pid, 2); }, 10000))
	        << "the client did not give up on the eleventh bit";
	ASSERT_EQ(kill(fake.pid, SIGHUP), 0);
	ASSERT_TRUE(wait_for([&] { return err_of(fake) == "late ack\n"; }, 5000));
	// The acknowledgement is now pending at the client, or taken.
	std::string err;
	fcntl(fds[0], F_SETFL, O_NONBLOCK);
	auto drain = [&] {
		char buf[4096];
		for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
			err.append(buf, static_cast<size_t>(n));
	};
	ASSERT_TRUE(wait_for(
	        [&] {
		        drain();
		        return wait_exit(cl, 0);
	        },
	        10000));
	drain();
	close(fds[0]);
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(err.substr(std::min(filled, err.size())),
	          lost_bit_line(11, 35, "SIGUSR2", pid_of(fake),
	                        "1 of 4 bytes, 10 of 35 bits acknowledged"));
	ASSERT_TRUE(wait_bits_taken(fake.pid, 5000));
	EXPECT_EQ(body_of(fake), "1101100110" + last_bit_taken("0"))
	        << "a bit was sent after giving up";
}

// The longest argument Linux takes is 32 pages, its NUL included (one
// byte more and the client cannot be started at all: the shell says
// "Argument list too long"). The client takes all of it as its message:
// it counts every bit of it, sends it from its first byte, and looks at
// it to its last byte.
TEST_F(Client, TakesTheLongestArgumentWholeAsItsMessage)
{
	std::string longest(131071, 'x');
	std::string longer = longest + "x";
	char *argv[] = {const_cast<char *>(k_client), const_cast<char *>("0"), longer.data(),
	                nullptr};
	pid_t pid = -1;
	int error = posix_spawn(&pid, k_client, nullptr, nullptr, argv, environ);
	if (error == 0)
		waitpid(pid, nullptr, 0);
	ASSERT_EQ(error, E2BIG) << "not the longest argument: " << strerror(error);

	t_child &fake = start_server(k_fake_server, {"--ack-limit", "14"});
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(fake), longest}, 15000, &cl), 1);
	EXPECT_EQ(err_of(*cl), lost_bit_line(15, 917504, "SIGUSR1", pid_of(fake),
	                                     "2 of 131071 bytes, 14 of 917504 bits acknowledged"));
	EXPECT_EQ(body_of(fake), "1111000"
	                         "1111000" +
	                                 last_bit_taken("1"));

	t_child &other = start_server(k_fake_server);
	std::string high_at_end = longest.substr(1) + "\x80";
	EXPECT_EQ(run({k_client, pid_of(other), high_at_end}, 10000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: byte 131071 of the message is 0x80: only seven-bit ASCII "
	                       "text can be sent\n");
	expect_nothing_received(other);
}

// Clients of one server take turns with tickets in a directory of the
// user's own. The test's own ticket keeps the client waiting, so that its
// ticket is there to look at.
TEST_F(Client, KeepsItsTicketInAPrivateDirectoryAndRemovesIt)
{
	t_child &s = start_server();
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	std::string ticket = lock + "/" + pid_of(s) + ".2";
	t_child &cl = spawn({k_client, pid_of(s), "in a private place"});
	ASSERT_TRUE(wait_for([&] { return access(ticket.c_str(), F_OK) == 0; }, 10000));
	struct stat st;
	ASSERT_EQ(lstat(ticket.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	ASSERT_EQ(lstat(lock.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(st.st_uid, geteuid());
	EXPECT_EQ(body_of(s), "") << "it sent before its turn";
	give_up_ticket(lock, s, held);
	ASSERT_TRUE(wait_exit(cl, 30000));
	EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
	EXPECT_EQ(body_of(s), "in a private place"s + '\0');
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{}) << "a ticket was left behind";
}

// The first client gives up after its 3 s, removes its ticket and so
// hands on to the one behind it, which gets its turn once the test's
// ticket goes.
TEST_F(Client, WaitsForItsTurnAndSaysWhenTheServerStaysBusy)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	t_child &busy = spawn({k_client_fast, pid_of(s), "no turn"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 2; }, 10000));
	t_child &waiting = spawn({k_client, pid_of(s), "my turn"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 3; }, 10000));
	ASSERT_TRUE(wait_exit(busy, 15000));
	EXPECT_EQ(exit_code(busy), 1);
	EXPECT_EQ(err_of(busy),
	          "client: server " + pid_of(s) + " is busy: other clients kept it for 3 s\n");
	EXPECT_EQ(tickets_of(lock, s),
	          (std::vector<std::string>{pid_of(s) + ".1", pid_of(s) + ".3"}));
	EXPECT_EQ(body_of(s), "") << "a client sent without its turn";
	give_up_ticket(lock, s, held);
	ASSERT_TRUE(wait_exit(waiting, 30000));
	EXPECT_EQ(exit_code(waiting), 0);
	EXPECT_EQ(body_of(s), "my turn"s + '\0');
}

namespace {

// The progress line, on a terminal only, from a second into a transfer.
class ClientOnTerminal : public E2E {
      protected:
	struct s_shown {
		int code = -1;       // the client's exit status
		std::string text;    // everything it wrote to the terminal
		long elapsed_ms = 0; // how long it ran
		size_t redraws = 0;  // lines drawn
	};
	typedef struct s_shown t_shown;

	// Runs the client with its standard error on a pseudo-terminal, for as
	// long as the transfer goes on.
	t_shown run_on_terminal(const t_child &server, const std::string &msg)
	{
		t_shown shown;
		int master = -1;
		auto started = std::chrono::steady_clock::now();
		t_child &cl = spawn_on_terminal({k_client, pid_of(server), msg}, &master);
		EXPECT_TRUE(wait_advancing(
		        [&] {
			        read_ready(master, &shown.text);
			        return wait_exit(cl, 0);
		        },
		        [&] { return static_cast<long long>(out_of(server).size()); }, k_stall_ms));
		read_ready(master, &shown.text);
		close(master);
		shown.elapsed_ms =
		        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
		                                  std::chrono::steady_clock::now() - started)
		                                  .count());
		shown.code = exit_code(cl);
		for (size_t at = shown.text.find("\rclient: "); at != std::string::npos;
		     at = shown.text.find("\rclient: ", at + 1))
			shown.redraws++;
		return shown;
	}
};

} // namespace

TEST_F(ClientOnTerminal, ShowsNothingForAShortTransfer)
{
	t_child &s = start_server();
	std::string msg = seven_bit_text(10, 31);
	t_shown shown = run_on_terminal(s, msg);
	EXPECT_EQ(shown.code, 0);
	EXPECT_EQ(shown.text, "");
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 5000));
	EXPECT_EQ(body_of(s), msg + '\0');
}

// A transfer long in time but short in bytes, so that a slow machine
// makes it no longer than it must be: the receiver waits a millisecond
// before each answer, so that 300 bytes take two seconds at least.
TEST_F(ClientOnTerminal, ShowsProgressOnALongTransferAndErasesIt)
{
	t_child &fake = start_server(k_fake_server, {"--ack-us", "1000"});
	std::string msg = seven_bit_text(300, 31);
	t_shown shown = run_on_terminal(fake, msg);
	EXPECT_EQ(shown.code, 0);
	ASSERT_GT(shown.elapsed_ms, 1500) << "too fast to show progress; make the message longer";
	EXPECT_GE(shown.redraws, 1u) << shown.text;
	EXPECT_LE(shown.redraws, static_cast<size_t>(shown.elapsed_ms / 100 + 1));
	EXPECT_NE(shown.text.find(" of 300 bytes, "), std::string::npos) << shown.text;
	EXPECT_NE(shown.text.find(" bytes/s, "), std::string::npos) << shown.text;
	EXPECT_NE(shown.text.find(" s left\033[K"), std::string::npos) << shown.text;
	ASSERT_GE(shown.text.size(), 4u);
	EXPECT_EQ(shown.text.substr(shown.text.size() - 4), "\r\033[K") << "the line is not erased";
	EXPECT_EQ(decode_bits(body_of(fake)), msg + '\0');
}
