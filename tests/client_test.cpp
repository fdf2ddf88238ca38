// The client against a receiver that records every bit it gets, and
// against the real server: the bits on the wire, its errors, its exit
// statuses, and what it does when the server or the signals misbehave.

#include "e2e.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

using Client = E2E;

namespace {

const char k_usage[] = "usage: ./client [server pid] [message]\n";

std::string bits_of(const t_child &fake)
{
	return body_of(fake);
}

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
	};
	for (const auto &c : cases) {
		t_child &fake = start_server(k_fake_server);
		t_child *cl = nullptr;
		ASSERT_EQ(run({k_client, pid_of(fake), c.msg}, 10000, &cl), 0) << err_of(*cl);
		EXPECT_EQ(bits_of(fake), c.bits) << '"' << c.msg << '"';
		EXPECT_EQ(out_of(*cl), "");
		EXPECT_EQ(err_of(*cl), "");
	}
}

TEST_F(Client, IsUnderstoodByAnIndependentReceiver)
{
	t_child &fake = start_server(k_fake_server);
	std::string msg = "The quick brown fox jumps over the lazy dog. 0123456789 ~!@#$%^&*()";
	ASSERT_EQ(run({k_client, pid_of(fake), msg}), 0);
	EXPECT_EQ(decode_bits(bits_of(fake)), msg + '\0');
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
	const std::string cases[] = {
	        "0",
	        "-5",
	        "abc",
	        "",
	        "+-5",
	        "- 5",
	        "-0",
	        "+",
	        std::to_string((1LL << 32) + live),  // would wrap to the live PID
	        std::to_string(-(1LL << 32) + live), // likewise, from below
	        "-4294967295",                       // would wrap to 1
	        "2147483648",
	        "123456789012345678901234567890",
	        "99999999999999999999999999999999999999",
	};
	for (const std::string &pid : cases) {
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client, pid, "hello"}, 5000, &cl), 1) << '"' << pid << '"';
		std::string err = err_of(*cl);
		EXPECT_EQ(err.rfind("client: invalid server PID \"" + pid + "\"", 0), 0u) << err;
		EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
		EXPECT_EQ(out_of(*cl), "");
	}
	expect_nothing_received(fake);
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
	EXPECT_EQ(bits_of(fake), want);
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

TEST_F(Client, TakesAcknowledgementsOnlyFromTheServer)
{
	// The receiver answers nothing; a flood of SIGUSR1 from elsewhere must
	// not move the transfer past its first bit.
	t_child &fake = start_server(k_fake_server, {"--ack-limit", "0"});
	t_child &cl = spawn({k_client_fast, pid_of(fake), "flooded"});
	ASSERT_TRUE(wait_output(
	        fake, [](const std::string &o) { return o.size() > o.find('\n') + 1; }, 5000));
	t_child &flood = spawn({k_flood, std::to_string(cl.pid), "20"});
	ASSERT_TRUE(wait_exit(cl, 15000));
	kill_child(flood);
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(bits_of(fake), "1");
	EXPECT_EQ(err_of(cl).rfind("client: server " + pid_of(fake) + " did not answer within 3 s",
	                           0),
	          0u)
	        << err_of(cl);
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

TEST_F(Client, ReportsAServerThatDiesWithinASecondOrSo)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without pidfds a server that has died but not been reaped looks alive "
	                "until the bit bound";
#endif
	// The receiver exits after 20 bits and stays a zombie (we do not reap
	// it yet): the client must see it has ended all the same.
	t_child &fake = start_server(k_fake_server, {"--exit-after", "20"});
	t_child &cl = spawn({k_client, pid_of(fake), seven_bit_text(200, 1)});
	ASSERT_TRUE(wait_exit(cl, 4000)) << "the client did not notice (its bit bound is 5 s)";
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(err_of(cl),
	          "client: server " + pid_of(fake) + " is gone (20 of 1407 bits acknowledged)\n");
}

TEST_F(Client, GivesUpOnASilentServer)
{
	t_child &fake = start_server(k_fake_server, {"--ack-limit", "10"});
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(fake), "silence"}, 15000, &cl), 1);
	EXPECT_EQ(err_of(*cl),
	          "client: server " + pid_of(fake) +
	                  " stopped answering for 1500 ms (10 of 56 bits acknowledged)\n");
	EXPECT_EQ(bits_of(fake).size(), 11u) << "a bit was sent twice or too many";
}

// Clients of one server take turns through a lock file in a directory of
// the user's own.
TEST_F(Client, KeepsItsLockFileInAPrivateDirectoryAndRemovesIt)
{
	t_child &s = start_server();
	std::string lock = dir + "/server-" + pid_of(s) + ".lock";
	t_child &cl = spawn({k_client, pid_of(s), seven_bit_text(4000, 3)});
	ASSERT_TRUE(wait_for([&] { return access(lock.c_str(), F_OK) == 0 || wait_exit(cl, 0); },
	                     10000));
	struct stat st;
	if (stat(lock.c_str(), &st) == 0) {
		EXPECT_EQ(st.st_mode & 0777, 0600u);
	}
	ASSERT_TRUE(wait_exit(cl, 60000));
	EXPECT_EQ(exit_code(cl), 0);
	EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock file was left behind";
}

TEST_F(Client, MakesItsOwnDirectoryUnderTmpdirWithoutXdgRuntimeDir)
{
	t_child &s = start_server();
	t_spawn env;
	env.unset_env = {"XDG_RUNTIME_DIR"};
	env.env = {"TMPDIR=" + dir};
	t_child &cl = spawn({k_client, pid_of(s), "via tmp"}, env);
	ASSERT_TRUE(wait_exit(cl, 30000));
	EXPECT_EQ(exit_code(cl), 0);
	struct stat st;
	std::string own = dir + "/zn-" + std::to_string(geteuid());
	ASSERT_EQ(lstat(own.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A lock file held by the test where the client must not look: were the
// client to use it, it would wait for its turn until its bound.
int hold_lock(const std::string &dir, const std::string &server_pid)
{
	std::string path = dir + "/server-" + server_pid + ".lock";
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

TEST_F(Client, WaitsForItsTurnAndSaysWhenTheServerStaysBusy)
{
	t_child &s = start_server(k_server_fast);
	int held = hold_lock(dir, pid_of(s));
	ASSERT_GE(held, 0);
	t_child &waiting = spawn({k_client, pid_of(s), "my turn"});
	t_child *busy = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "no turn"}, 15000, &busy), 1);
	EXPECT_EQ(err_of(*busy),
	          "client: server " + pid_of(s) + " is busy: other clients kept it for 3 s\n");
	EXPECT_EQ(body_of(s), "") << "a client sent without its turn";
	close(held);
	ASSERT_TRUE(wait_exit(waiting, 30000));
	EXPECT_EQ(exit_code(waiting), 0);
	EXPECT_EQ(body_of(s), "my turn"s + '\0');
}

TEST_F(Client, GoesOnWithoutALockInADirectoryItCannotTrust)
{
	t_child &s = start_server();
	std::string own = dir + "/zn-" + std::to_string(geteuid());
	std::string elsewhere = dir + "/elsewhere";
	ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
	int held = hold_lock(elsewhere, pid_of(s));
	ASSERT_GE(held, 0);
	t_spawn env;
	env.unset_env = {"XDG_RUNTIME_DIR"};
	env.env = {"TMPDIR=" + dir};

	// A symbolic link in the place of the client's directory.
	ASSERT_EQ(symlink(elsewhere.c_str(), own.c_str()), 0);
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client, pid_of(s), "past a link"}, 30000, &cl), 0);
	EXPECT_EQ(err_of(*cl), "");

	// A directory that others may enter.
	ASSERT_EQ(unlink(own.c_str()), 0);
	ASSERT_EQ(rename(elsewhere.c_str(), own.c_str()), 0);
	ASSERT_EQ(chmod(own.c_str(), 0755), 0);
	EXPECT_EQ(run({k_client, pid_of(s), "past a shared dir"}, 30000, &cl), 0);
	EXPECT_EQ(err_of(*cl), "");

	// An XDG_RUNTIME_DIR that is not the user's own: the client uses its
	// directory under TMPDIR instead, and waits there for its turn.
	ASSERT_EQ(chmod(own.c_str(), 0700), 0);
	env.unset_env = {};
	env.env = {"TMPDIR=" + dir, "XDG_RUNTIME_DIR=/"};
	t_child &waiting = spawn({k_client, pid_of(s), "in turn"}, env);
	EXPECT_FALSE(wait_exit(waiting, 300));
	EXPECT_EQ(body_of(s), "past a link"s + '\0' + "past a shared dir" + '\0');
	close(held);
	ASSERT_TRUE(wait_exit(waiting, 30000));
	EXPECT_EQ(exit_code(waiting), 0);
	ASSERT_TRUE(wait_body(s, 38, 5000));
	EXPECT_EQ(body_of(s),
	          "past a link"s + '\0' + "past a shared dir" + '\0' + "in turn" + '\0');
}

// The progress line, on a terminal only, from a second into a transfer.
TEST_F(Client, ShowsProgressOnATerminalAndErasesIt)
{
	t_child &s = start_server();
	for (size_t size : {size_t(10), size_t(30000)}) {
		int master, slave;
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		fcntl(master, F_SETFL, O_NONBLOCK);
		fcntl(master, F_SETFD, FD_CLOEXEC);
		t_spawn opts;
		opts.stderr_fd = slave;
		std::string msg = seven_bit_text(size, 31);
		auto started = std::chrono::steady_clock::now();
		t_child &cl = spawn({k_client, pid_of(s), msg}, opts);
		close(slave);
		std::string shown;
		auto drain = [&] {
			char buf[4096];
			for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
				shown.append(buf, static_cast<size_t>(n));
		};
		ASSERT_TRUE(wait_for(
		        [&] {
			        drain();
			        return wait_exit(cl, 0);
		        },
		        120000));
		drain();
		close(master);
		long elapsed_ms =
		        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
		                                  std::chrono::steady_clock::now() - started)
		                                  .count());
		EXPECT_EQ(exit_code(cl), 0);
		if (size == 10) {
			EXPECT_EQ(shown, "") << "a short transfer shows nothing";
			continue;
		}
		ASSERT_GT(elapsed_ms, 1500) << "too fast to show progress; make the message longer";
		size_t redraws = 0;
		for (size_t at = shown.find("\rclient: "); at != std::string::npos;
		     at = shown.find("\rclient: ", at + 1))
			redraws++;
		EXPECT_GE(redraws, 1u) << shown;
		EXPECT_LE(redraws, static_cast<size_t>(elapsed_ms / 100 + 1));
		EXPECT_NE(shown.find(" of 30000 bytes, "), std::string::npos) << shown;
		EXPECT_NE(shown.find(" bytes/s, "), std::string::npos) << shown;
		EXPECT_NE(shown.find(" s left\033[K"), std::string::npos) << shown;
		EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is not erased";
	}
	EXPECT_EQ(messages_of(body_of(s)).size(), 2u);
}
