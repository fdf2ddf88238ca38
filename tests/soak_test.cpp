// Long runs: many messages through one server, and both programs under
// valgrind.

#include "e2e.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

using Soak = E2E;

namespace {

// valgrind's reports are its "==PID==" lines; "--PID--" lines are notes,
// such as one about a system call it does not know (pidfd_open, which
// the client then does without).
std::string reports(const std::string &log_path)
{
	std::istringstream log(read_file(log_path));
	std::string line, found;
	while (std::getline(log, line))
		if (line.rfind("==", 0) == 0)
			found += line + "\n";
	return found;
}

} // namespace

TEST_F(Soak, HundredsOfRandomMessagesArriveByteExact)
{
	t_child &s = start_server();
	std::mt19937 rng(2026);
	std::uniform_int_distribution<size_t> length(0, 300);
	std::string want;
	for (int i = 0; i < 300; i++) {
		std::string msg = seven_bit_text(length(rng), static_cast<unsigned>(1000 + i));
		t_child *cl = nullptr;
		ASSERT_EQ(run({k_client, pid_of(s), msg}, 30000, &cl), 0)
		        << "message " << i << ": " << err_of(*cl);
		want += msg + '\0';
	}
	ASSERT_TRUE(wait_body(s, want.size(), 10000));
	EXPECT_EQ(body_of(s), want);
}

TEST_F(Soak, BothProgramsRunCleanUnderValgrind)
{
#ifdef ZN_SANITIZED
	SKIP_IN_THIS_BUILD("valgrind cannot run programs built with AddressSanitizer");
#endif
	if (system("command -v valgrind >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("valgrind is not installed");
	const std::string vg = "/usr/bin/env";
	std::string server_log = dir + "/server.vg";
	std::string client_log = dir + "/client.vg";
	t_child &s = start_server(vg.c_str(), {"valgrind", "-q", "--error-exitcode=99",
	                                       "--log-file=" + server_log, k_server});
	t_child *cl = nullptr;
	// The shipped client is linked statically, where valgrind cannot see
	// its heap: the same client with its sources, linked dynamically.
	EXPECT_EQ(run({vg, "valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
	               "--errors-for-leak-kinds=all", "--log-file=" + client_log, k_client_env_tmp,
	               pid_of(s), "Hello, valgrind"},
	              120000, &cl),
	          0)
	        << read_file(client_log);
	ASSERT_TRUE(wait_body(s, 16, 10000));
	EXPECT_EQ(body_of(s), std::string("Hello, valgrind") + '\0');
	// An interrupt from the terminal is how a server ends.
	kill_child(s, SIGINT);
	ASSERT_TRUE(wait_exit(s, 30000));
	EXPECT_EQ(reports(server_log), "") << "valgrind reported on the server";
	EXPECT_EQ(reports(client_log), "") << "valgrind reported on the client";
}
