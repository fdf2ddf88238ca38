#ifndef E2E_H
#define E2E_H

// Running the real programs as processes. Every process a test starts is
// a child of the test, in a process group of its own, with its standard
// output and error in files of the test's own directory; it is killed
// and reaped by PID when the test ends, with its group, and killed by the
// kernel if the test itself dies (PR_SET_PDEATHSIG). What it started and
// left behind (a server under strace whose strace has ended) comes to
// the test, its subreaper, and is killed and reaped too, whatever the
// test's assertions did. Waits poll for an event (bytes in a file, a
// child's exit) up to a deadline; no test sleeps to synchronise.

#include "skip.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct s_child {
	pid_t pid = -1;
	std::string out_path;
	std::string err_path;
	int status = 0;
	bool reaped = false;
	s_child() = default;
	s_child(const s_child &) = delete;
	s_child &operator=(const s_child &) = delete;
	~s_child();
};
typedef struct s_child t_child;

struct s_spawn {
	int stdout_fd = -1; // instead of a file, when not -1
	int stderr_fd = -1;
	std::vector<std::string> env; // NAME=value, added to the child's
	std::vector<std::string> unset_env;
	int umask_bits = -1;      // the child's umask, when not -1
	std::vector<int> blocked; // signals blocked in the child as it starts
	std::vector<int> ignored; // and ignored
};
typedef struct s_spawn t_spawn;

// The programs under test, the fixtures and the paths beside them:
// k_server, k_client_fast, k_fake_server, k_lock_root... (test_programs.h,
// which the build writes from the list in tests/CMakeLists.txt, where
// each one's purpose and bounds are told).
#include "test_programs.h"

// With env_tmp(root) among its variables, k_client_env_tmp queues only
// with the clients given the same root.
std::string env_tmp(const std::string &root);

class E2E : public ::testing::Test {
      protected:
	std::string dir; // the test's own directory, mode 0700
	std::vector<std::unique_ptr<t_child>> children;

	void SetUp() override;
	void TearDown() override;

	t_child &spawn(const std::vector<std::string> &argv, const t_spawn &opts = {});
	// Starts a server (or a fake one) and waits for its PID line.
	t_child &start_server(const char *bin = k_server,
	                      const std::vector<std::string> &args = {});
	// Starts a server with the given options, and waits for its PID line.
	t_child &start_server_with(const char *bin, const t_spawn &opts);
	t_child &start_server_with(const std::vector<std::string> &argv, const t_spawn &opts);
	// Runs a client to its end; its exit status, or -1 if it had to be killed.
	int run(const std::vector<std::string> &argv, int timeout_ms = 30000,
	        t_child **out = nullptr);
	// Proves that no bit has reached a fake server so far.
	void expect_nothing_received(t_child &fake);
	// Starts a program with its standard error on a new pseudo-terminal.
	// *master is the test's end, non-blocking, for the test to close.
	t_child &spawn_on_terminal(const std::vector<std::string> &argv, int *master);
	// Makes the client's next bit, a 1, reach the server merged into a
	// stray SIGUSR1 that came first, which no kernel vouches for: the
	// client, stopped, has its answer to take; the server, stopped, gets
	// the stray before the client goes on and sends the bit. Returns once
	// the client waits for the answer, with the server still stopped.
	void stray_before_next_bit(t_child &server, t_child &client);
};

// A test that this machine cannot run (not root, no working unshare, a
// tool missing) skips, and says why. CI (CI=true) runs as root with every
// tool installed and is expected to run them all: there such a skip fails
// the test. A skip that the build decides (the sanitizers', the portable
// build's) is SKIP_IN_THIS_BUILD (skip.h), in CI too.
bool in_ci();
#define SKIP_ON_THIS_MACHINE(reason)                                                               \
	do {                                                                                       \
		if (in_ci())                                                                       \
			GTEST_FAIL() << "CI is expected to run this test, but it would skip: "     \
			             << (reason);                                                  \
		GTEST_SKIP() << (reason);                                                          \
	} while (0)

// The variables that preload a shim (or none, when null) into a child:
// LD_PRELOAD, and under AddressSanitizer, whose runtime wants to come
// before every library, the option that lets the shim come first, with
// the test's own options (":detect_leaks=0", say).
std::vector<std::string> preload(const char *shim, const std::string &asan_options = "");

std::string read_file(const std::string &path);
// Appends what a non-blocking descriptor has to read now.
void read_ready(int fd, std::string *text);
std::string out_of(const t_child &c);
std::string err_of(const t_child &c);
// The server's output after its PID line.
std::string body_of(const t_child &server);
std::string pid_of(const t_child &c);

bool wait_for(const std::function<bool()> &done, int timeout_ms);
bool wait_output(const t_child &c, const std::function<bool(const std::string &)> &done,
                 int timeout_ms);
// Waits for the server's output after its PID line to hold want bytes.
bool wait_body(const t_child &server, size_t want, int timeout_ms);
bool wait_exit(t_child &c, int timeout_ms);
// A long transfer has no bound of its own in a test: the wait goes on as
// long as progress() keeps changing, and gives up only once it has stood
// still for stall_ms, longer than any bound after which the programs give
// up themselves. A slow machine slows the transfer, never fails it.
bool wait_advancing(const std::function<bool()> &done, const std::function<long long()> &progress,
                    int stall_ms);
constexpr int k_stall_ms = 30000;
// The signals pending at process pid, sent to the process or to its
// thread, from /proc: bit N-1 for signal N; 0 when it cannot be read.
unsigned long long pending_signals(pid_t pid);
constexpr unsigned long long signal_bit(int sig)
{
	return 1ULL << (sig - 1);
}
// Whether process pid is stopped (by SIGSTOP, for one).
bool is_stopped(pid_t pid);
// Whether the process sleeps in sigwaitinfo(2) or sigtimedwait(2).
bool sleeps_taking_signals(pid_t pid);
// Whether the process waits in a write(2) to descriptor fd (0 to 9), as
// /proc/PID/syscall shows it.
bool blocked_writing(pid_t pid, int fd);
// Whether the process waits for a lock in flock(2).
bool blocked_locking(pid_t pid);
// Why this machine cannot run a test in a PID namespace of its own with
// a /proc of its own (unshare, as root), or "" when it can.
std::string why_no_pid_namespace();
// Waits until no SIGUSR1 or SIGUSR2 is pending at process pid: a bit
// sent to it before the call has then been taken, and one sent after
// the call is taken after it.
bool wait_bits_taken(pid_t pid, int timeout_ms);
// The pidfds a process holds (the senders a server remembers), or -1
// when /proc cannot tell.
int pidfds_of(pid_t pid);
// Waits until the child has exited, without reaping it: it stays a zombie.
bool wait_zombie(const t_child &c, int timeout_ms);
// Exit status after a normal exit, or -1.
int exit_code(const t_child &c);
void kill_child(t_child &c, int sig = 9);

// The clients' lock directory, by their own rule, under the temporary
// root that the build gave them: the shipped one, or client_lockroot's.
std::string lock_dir(const std::string &tmp_root = "/tmp");
// The names of a server's tickets in a lock directory.
std::vector<std::string> tickets_of(const std::string &lock, const t_child &server);
// A ticket of the test's own, first in the queue: locked, with a time of
// life that never grows old, so that clients wait behind it until the
// test gives it up. Returns its descriptor, or -1. It has the two fields
// of an older client's ticket, no PID; ticket_passed and ticket_time read
// those two as an older client does.
int hold_ticket(const std::string &lock, const t_child &server, long long number = 1);
void give_up_ticket(const std::string &lock, const t_child &server, int fd, long long number = 1);
// A ticket as a client killed while it waited leaves it, unlocked and
// alive now, with that client's PID: the client that finds it ahead of
// its own removes it, and one whose PID it is knows that the server may
// still hold the killed client as its sender.
bool leave_ticket(const std::string &lock, pid_t server, pid_t client, long long number = 1);
// Whether a ticket carries the mark of having been passed.
bool ticket_passed(const std::string &path);
// The time of life a ticket holds, or -1 when it cannot be read: a client
// writes it while it waits for its turn, so a change shows it waiting.
long long ticket_time(const std::string &path);

// The characters of a recorded bit string ('1' and '0'), seven bits each.
std::string decode_bits(const std::string &bits);
// The messages on a server's output, split at the zero bytes.
std::vector<std::string> messages_of(const std::string &body);
std::string seven_bit_text(size_t n, unsigned seed);

#endif
