// The paths that only a user without root, or a kernel without pidfds,
// takes, which the rest of the suite, run as root where the kernel has
// pidfds, never does: the cases that matter, each run by user 65534
// (through setpriv, as the test runs as root; by the test's own user when
// it is no root), by the test's own user with pidfd_open failing in both
// programs (fixtures/no_pidfd.cpp, preloaded, as on a kernel before Linux
// 5.3), and by user 65534 without pidfds; the portable build, which has
// no pidfds, runs the first way alone. Every way runs copies of the
// programs from a directory of the test's own that the user can reach,
// whose clients keep their lock directory there.

#include "e2e.h"
#include "other_user.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

struct s_way {
	const char *name;
	bool unprivileged;
	bool pidfds;
};
typedef struct s_way t_way;

const t_way k_ways[] = {
        {"unprivileged", true, true},
// The portable build has no pidfds to take away.
#ifndef ZN_PORTABLE_BUILD
        {"without_pidfds", false, false},
        {"unprivileged_without_pidfds", true, false},
#endif
};

void PrintTo(const t_way &way, std::ostream *os)
{
	*os << way.name;
}

class Paths : public E2E, public ::testing::WithParamInterface<t_way> {
      protected:
	unsigned uid = 0;
	t_spawn way; // what every program of the way runs with

	void SetUp() override
	{
		E2E::SetUp();
		const std::vector<std::string> programs = {k_server, k_client_env_tmp,
		                                           k_no_pidfd_shim};
		uid = geteuid();
		if (GetParam().unprivileged && uid == 0) {
			uid = 65534;
			std::string why = why_not_as_user(uid, dir, programs);
			if (!why.empty())
				SKIP_ON_THIS_MACHINE(why);
		} else
			ASSERT_EQ(share_programs(dir, programs), "");
		std::string shim = shared_copy(dir, k_no_pidfd_shim);
		way.env = preload(GetParam().pidfds ? nullptr : shim.c_str());
		way.env.push_back(env_tmp(shared_tmp(dir)));
	}

	// A program of the tree, or any other, as the way runs it.
	std::vector<std::string> the_way(std::vector<std::string> argv)
	{
		if (argv[0] == k_server || argv[0] == k_client_env_tmp)
			argv[0] = shared_copy(dir, argv[0]);
		return uid == geteuid() ? argv : as_user(uid, argv);
	}

	t_child &server()
	{
		return start_server_with(the_way({k_server}), way);
	}

	t_child &client(const t_child &server, const std::string &msg)
	{
		return spawn(the_way({k_client_env_tmp, pid_of(server), msg}), way);
	}

	std::string lock()
	{
		return shared_tmp(dir) + "/zn-" + std::to_string(uid);
	}

	std::string ticket(const t_child &server, int number)
	{
		return lock() + "/" + pid_of(server) + "." + std::to_string(number);
	}
};

} // namespace

// Each message whole, one after the other, with no ticket left.
TEST_P(Paths, EachMessageArrivesWhole)
{
	t_child &s = server();
	const std::string msgs[] = {"Hello, world!", seven_bit_text(3000, 42)};
	std::string want;
	for (const std::string &msg : msgs) {
		t_child &cl = client(s, msg);
		ASSERT_TRUE(wait_exit(cl, 30000));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		want += msg + '\0';
		ASSERT_TRUE(wait_body(s, want.size(), 10000));
	}
	EXPECT_EQ(body_of(s), want);
	EXPECT_EQ(tickets_of(lock(), s), std::vector<std::string>{});
}

// Behind a ticket the test holds in the user's directory, three clients
// queue, each behind the one before, and are served in that order once
// the test gives it up.
TEST_P(Paths, ClientsAreServedInTheOrderTheyCame)
{
	t_child &s = server();
	ASSERT_EQ(run(the_way({"/bin/mkdir", "-m", "0700", lock()})), 0);
	int held = hold_ticket(lock(), s);
	ASSERT_GE(held, 0);
	ASSERT_EQ(fchown(held, uid, uid), 0);
	std::vector<t_child *> clients;
	std::string want;
	for (int i = 0; i < 3; i++) {
		std::string msg = "client " + std::to_string(i);
		clients.push_back(&client(s, msg));
		want += msg + '\0';
		ASSERT_TRUE(wait_for(
		        [&] {
			        return access(ticket(s, i + 2).c_str(), F_OK) == 0 ||
			               wait_exit(*clients.back(), 0);
		        },
		        10000))
		        << "it took no ticket";
		ASSERT_FALSE(wait_exit(*clients.back(), 0)) << err_of(*clients.back());
	}
	EXPECT_EQ(body_of(s), "");
	give_up_ticket(lock(), s, held);
	for (t_child *cl : clients) {
		ASSERT_TRUE(wait_exit(*cl, 30000));
		EXPECT_EQ(exit_code(*cl), 0) << err_of(*cl);
	}
	ASSERT_TRUE(wait_body(s, want.size(), 10000));
	EXPECT_EQ(body_of(s), want);
	EXPECT_EQ(tickets_of(lock(), s), std::vector<std::string>{});
}

// A client killed in the middle of its message: its message is closed
// short, and the next client, which removes the ticket it left, delivers
// whole.
TEST_P(Paths, AKilledClientLeavesItsTurnToTheNext)
{
	t_child &s = server();
	t_child &killed = client(s, std::string(20000, 'x'));
	ASSERT_TRUE(wait_body(s, 200, 10000)) << err_of(killed);
	kill_child(killed);
	t_child &next = client(s, "next");
	ASSERT_TRUE(wait_exit(next, 30000));
	EXPECT_EQ(exit_code(next), 0) << err_of(next);
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 2; }, 10000));
	std::vector<std::string> got = messages_of(body_of(s));
	EXPECT_TRUE(std::string(20000, 'x').starts_with(got[0])) << "not a prefix";
	EXPECT_EQ(got[1], "next");
	EXPECT_EQ(tickets_of(lock(), s), std::vector<std::string>{});
}

// A bit lost at the server to another process's signal, which the client
// sees only in the server's /proc, goes again, and the message arrives
// whole.
TEST_P(Paths, ALostBitGoesAgain)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot tell a lost bit from a slow server");
#endif
	t_child &s = server();
	// Every bit but the terminator's is a 1: a SIGUSR1.
	const std::string msg(3000, '\x7f');
	t_child &cl = client(s, msg);
	ASSERT_TRUE(wait_body(s, 50, 10000));
	ASSERT_NO_FATAL_FAILURE(stray_before_next_bit(s, cl));
	kill_child(s, SIGCONT);
	ASSERT_TRUE(wait_exit(cl, 30000));
	EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
	EXPECT_EQ(body_of(s), msg + '\0');
}

// A process of the user's that would die of the first bit (a sleep, given
// by mistake) is refused, with nothing sent, and lives on.
TEST_P(Paths, AProcessThatIsNoServerIsRefused)
{
#ifdef ZN_PORTABLE_BUILD
	GTEST_SKIP() << "without /proc the client cannot see what a process does with the bit "
	                "signals";
#endif
	t_child &sleep = spawn(the_way({"/bin/sleep", "600"}), way);
	std::string pid = std::to_string(sleep.pid);
	ASSERT_TRUE(wait_for(
	        [&] {
		        return read_file("/proc/" + pid + "/cmdline").rfind("/bin/sleep", 0) == 0 &&
		               read_file("/proc/" + pid + "/wchan").find("nanosleep") !=
		                       std::string::npos;
	        },
	        5000));
	t_child &cl = spawn(the_way({k_client_env_tmp, pid, "Hi"}), way);
	ASSERT_TRUE(wait_exit(cl, 15000));
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(err_of(cl), "client: process " + pid +
	                              " is not a server: SIGUSR1 would end it; nothing sent\n");
	EXPECT_FALSE(wait_exit(sleep, 0)) << "the process died";
}

// A server that ends in the middle of a message: the client's next bit
// fails, and it says the server is gone.
TEST_P(Paths, AServerThatEndsMidMessageIsGone)
{
	t_child &s = server();
	std::string pid = pid_of(s);
	t_child &cl = client(s, std::string(20000, 'x'));
	ASSERT_TRUE(wait_body(s, 200, 10000)) << err_of(cl);
	kill_child(s);
	ASSERT_TRUE(wait_exit(cl, 30000));
	EXPECT_EQ(exit_code(cl), 1);
	EXPECT_EQ(err_of(cl).rfind("client: server " + pid + " is gone (", 0), 0u) << err_of(cl);
}

INSTANTIATE_TEST_SUITE_P(Ways, Paths, ::testing::ValuesIn(k_ways),
                         [](const ::testing::TestParamInfo<t_way> &row) {
	                         return std::string(row.param.name);
                         });
