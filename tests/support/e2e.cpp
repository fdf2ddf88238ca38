/*
 * Forks and execs programs for a test, then watches them from outside by polling their output
 * files and /proc. The fixture owns the children it spawns, and their pid, status and reaped
 * fields are the state that the waits, exit_code, kill_child and the destructor share; only reap
 * collects a held child. SetUp must have made the directory and the subreaper before the first
 * spawn, and TearDown ends held children, then adopted ones, and only then deletes the directory.
 * The ticket helpers write and read files named by server PID and number, to stage or inspect a
 * queue of clients.
 */
#include "e2e.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// nanosleep refuses a nanosecond part of a whole second or more, hence the split: 1500 ms becomes
// 1 s and 500000000 ns.
void pause_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

// The monotonic clock keeps deadlines right when the wall clock is set.
long long now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// True once there is nothing left to wait for, which includes a child whose fork failed (pid -1).
// With WNOHANG, waitpid gives 0 for a running child and the answer is false; with flags 0 the call
// blocks until the child ends.
bool reap(t_child &c, int flags)
{
	if (c.reaped || c.pid <= 0)
		return true;
	pid_t r = waitpid(c.pid, &c.status, flags);
	if (r == c.pid)
		c.reaped = true;
	return c.reaped;
}

// Runs in the forked child and never returns: it either becomes the program or exits with 127.
[[noreturn]] void exec_child(const std::vector<std::string> &argv, const t_spawn &opts,
                             const std::string &out, const std::string &err, pid_t parent)
{
	setpgid(0, 0);
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	// If the parent died before prctl took effect, no death signal will ever come; the changed
	// parent PID gives that away.
	if (getppid() != parent)
		_exit(127);
	sigset_t mask;
	sigemptyset(&mask);
	for (int sig : opts.blocked)
		sigaddset(&mask, sig);
	// Sets the whole mask rather than adding to it, so nothing the test blocks is inherited
	// through execv.
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	// Ignored signals stay ignored across execv, and SetUp ignores SIGPIPE in the test, so the
	// defaults are restored before the requested ones are ignored. The calls for SIGKILL and
	// SIGSTOP simply fail.
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	for (int sig : opts.ignored)
		signal(sig, SIG_IGN);
	int fd_out = opts.stdout_fd >= 0 ? opts.stdout_fd
	                                 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int fd_err = opts.stderr_fd >= 0 ? opts.stderr_fd
	                                 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int fd_in = open("/dev/null", O_RDONLY);
	dup2(fd_in, 0);
	dup2(fd_out, 1);
	dup2(fd_err, 2);
	// Comes after the opens above, so the requested umask shapes only what the program itself
	// creates.
	if (opts.umask_bits >= 0)
		umask(static_cast<mode_t>(opts.umask_bits));
	for (const std::string &name : opts.unset_env)
		unsetenv(name.c_str());
	// putenv keeps the pointer instead of copying; the strings in opts live until execv replaces
	// the process.
	for (const std::string &kv : opts.env)
		putenv(const_cast<char *>(kv.c_str()));
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	// execv does not search PATH, so argv[0] has to be a path to the program.
	execv(args[0], args.data());
	// _exit skips the exit handlers and the buffered output that the fork copied from the test.
	_exit(127);
}

// Expects rather than asserts, so the caller can still return its t_child after a failure.
void expect_pid_line(const t_child &s, const char *bin)
{
	bool up = wait_output(
	        s, [](const std::string &o) { return o.find('\n') != std::string::npos; }, 10000);
	EXPECT_TRUE(up) << bin << " printed no PID line";
}

// The test's children that no t_child holds: the descendants of a child
// that ended before them (the server under strace, the first process of
// a PID namespace), which came to the test as its subreaper.
std::vector<pid_t> other_children()
{
	std::vector<pid_t> pids;
	DIR *tasks = opendir("/proc/self/task");
	if (!tasks)
		return pids;
	// The kernel lists children under the thread that forked them, so all threads of the test are
	// looked at.
	while (const struct dirent *e = readdir(tasks)) {
		if (e->d_name[0] == '.')
			continue;
		std::istringstream in(
		        read_file(std::string("/proc/self/task/") + e->d_name + "/children"));
		for (pid_t pid; in >> pid;)
			pids.push_back(pid);
	}
	closedir(tasks);
	return pids;
}

// Each one is killed and reaped, and then what it left came to the test
// in turn, until nothing is left.
void end_other_children()
{
	// Killing one process may hand its own children to the test, so the list is read again after
	// each round. The blocking waitpid keeps a dead one from showing up in the next list.
	for (std::vector<pid_t> left = other_children(); !left.empty(); left = other_children())
		for (pid_t pid : left) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
}

} // namespace

// The child leads a process group of its own, which holds what it
// started, unless that moved elsewhere: the group goes with it, while
// the child is not yet reaped and so no other process can have its PID.
s_child::~s_child()
{
	if (pid > 0 && !reaped) {
		kill(-pid, SIGKILL);
		// Reaches the child itself even if it has moved to another process group.
		kill(pid, SIGKILL);
		reap(*this, 0);
	}
}

void E2E::SetUp()
{
	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zn-test-XXXXXX";
	// mkdtemp overwrites the X's in place, so it needs a writable copy with a terminating zero.
	std::vector<char> buf(templ.begin(), templ.end());
	buf.push_back(0);
	ASSERT_NE(mkdtemp(buf.data()), nullptr) << strerror(errno);
	dir = buf.data();
	// The shell and the test runner ignore nothing we rely on, but a
	// write to a pipe whose reader has gone must not end the test.
	signal(SIGPIPE, SIG_IGN);
	// What a child leaves when it ends comes to the test, never to init:
	// the teardown ends it, whatever the test's assertions did.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void E2E::TearDown()
{
	// A sanitizer reports on standard error, which may not end the
	// process it reports on.
	for (const auto &c : children) {
		std::string err = err_of(*c);
		EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
		EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
	}
	// Has to precede end_other_children, which would otherwise find the held children too and reap
	// them with their reaped flag still false; the destructors would then signal PIDs no longer
	// theirs.
	children.clear();
	end_other_children();
	std::string cmd = "rm -rf '" + dir + "'";
	(void)(system(cmd.c_str()) != 0);
}

t_child &E2E::spawn(const std::vector<std::string> &argv, const t_spawn &opts)
{
	auto c = std::make_unique<t_child>();
	// The number of children so far names the files: the first child gets out.0 and err.0, the
	// second out.1 and err.1.
	size_t n = children.size();
	c->out_path = dir + "/out." + std::to_string(n);
	c->err_path = dir + "/err." + std::to_string(n);
	// Taken before the fork, so the child can tell whether its parent is still the test.
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0)
		exec_child(argv, opts, c->out_path, c->err_path, parent);
	EXPECT_GT(pid, 0) << strerror(errno);
	// Parent and child both set the group, so it exists whichever runs first. Once the child has
	// called execv this call fails, but by then the child has done it.
	if (pid > 0)
		setpgid(pid, pid);
	c->pid = pid;
	children.push_back(std::move(c));
	// The vector holds pointers, so this reference stays valid as more children are added, until
	// TearDown clears them.
	return *children.back();
}

t_child &E2E::start_server(const char *bin, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {bin};
	argv.insert(argv.end(), args.begin(), args.end());
	t_child &s = spawn(argv);
	expect_pid_line(s, bin);
	return s;
}

t_child &E2E::start_server_with(const char *bin, const t_spawn &opts)
{
	return start_server_with(std::vector<std::string>{bin}, opts);
}

t_child &E2E::start_server_with(const std::vector<std::string> &argv, const t_spawn &opts)
{
	t_child &s = spawn(argv, opts);
	expect_pid_line(s, argv[0].c_str());
	return s;
}

t_child &E2E::spawn_on_terminal(const std::vector<std::string> &argv, int *master)
{
	int slave = -1;
	EXPECT_EQ(openpty(master, &slave, nullptr, nullptr, nullptr), 0);
	// Lets read_ready return when the terminal has nothing more to give, instead of blocking.
	fcntl(*master, F_SETFL, O_NONBLOCK);
	fcntl(*master, F_SETFD, FD_CLOEXEC);
	t_spawn opts;
	opts.stderr_fd = slave;
	t_child &c = spawn(argv, opts);
	// With the test's copy closed, only the child's side keeps the terminal open, so the master
	// can notice when that side is gone.
	close(slave);
	return c;
}

void E2E::stray_before_next_bit(t_child &server, t_child &client)
{
	// True when the server has taken all the bits sent to it and is waiting for the next.
	auto sleeps_empty = [&] {
		return sleeps_taking_signals(server.pid) &&
		       (pending_signals(server.pid) &
		        (signal_bit(SIGUSR1) | signal_bit(SIGUSR2))) == 0;
	};
	// The client is frozen first, so that once the server sleeps with nothing pending, no further
	// bit can arrive until SIGCONT.
	kill_child(client, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(client.pid) && sleeps_empty(); }, 10000));
	kill_child(server, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(server.pid); }, 10000));
	// The stopped server cannot take this SIGUSR1, so it stays pending. A standard signal is
	// pending at most once, so the client's own SIGUSR1 then merges into it.
	ASSERT_EQ(run({k_forge, std::to_string(server.pid), std::to_string(SIGUSR1),
	               std::to_string(SI_QUEUE), "0"},
	              5000),
	          0);
	kill_child(client, SIGCONT);
	ASSERT_TRUE(wait_for([&] { return sleeps_taking_signals(client.pid); }, 10000));
}

// The result is also -1 for a program that a signal ended, since exit_code knows only normal
// exits. The child passed back through out remains owned by the fixture.
int E2E::run(const std::vector<std::string> &argv, int timeout_ms, t_child **out)
{
	t_child &c = spawn(argv);
	if (out)
		*out = &c;
	if (!wait_exit(c, timeout_ms)) {
		ADD_FAILURE() << argv[0] << " still running after " << timeout_ms << " ms";
		kill_child(c);
		return -1;
	}
	return exit_code(c);
}

// A sender of ours sends 0 then 1, and each must come back acknowledged
// and be the only bits recorded. A stray SIGUSR1 still pending would be
// taken before our 0 (lower signals are taken first); a stray SIGUSR2
// would merge with our 0 and leave us unacknowledged.
void E2E::expect_nothing_received(t_child &fake)
{
	EXPECT_EQ(run({k_fake_client, pid_of(fake), "--raw", "01", "--first-ms", "5000"}, 10000),
	          0);
	EXPECT_EQ(body_of(fake), "01");
}

std::vector<std::string> preload(const char *shim, const std::string &asan_options)
{
	std::vector<std::string> env;
	if (shim)
		env.push_back(std::string("LD_PRELOAD=") + shim);
#ifdef ZN_SANITIZED
	const char *asan = getenv("ASAN_OPTIONS");
	// Setting the variable replaces the inherited one in the child, so the inherited options are
	// carried over in front.
	env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
	              ":verify_asan_link_order=0" + asan_options);
#else
	(void)asan_options;
#endif
	return env;
}

bool in_ci()
{
	const char *ci = getenv("CI");
	return ci != nullptr && std::string(ci) == "true";
}

bool blocked_writing(pid_t pid, int fd)
{
	std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
	// The file begins with the call's number and its arguments in hex: on x86-64, a write to
	// descriptor 2 starts with "1 0x2 ". The closing space keeps 0x2 from matching 0x20.
	return call.rfind(std::to_string(SYS_write) + " 0x" + std::to_string(fd) + " ", 0) == 0;
}

bool blocked_locking(pid_t pid)
{
	std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
	return call.rfind(std::to_string(SYS_flock) + " ", 0) == 0;
}

// End of file, an error and "nothing now" all end the loop alike, so the caller cannot tell them
// apart.
void read_ready(int fd, std::string *text)
{
	char buf[4096];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text->append(buf, static_cast<size_t>(n));
}

// A file that cannot be opened gives "", so a wait may start before the child has created its
// output file.
std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

std::string out_of(const t_child &c)
{
	return read_file(c.out_path);
}

std::string err_of(const t_child &c)
{
	return read_file(c.err_path);
}

// Without a newline this is the whole output so far, perhaps half a PID, so wait for the PID line
// first.
std::string pid_of(const t_child &c)
{
	std::string o = out_of(c);
	return o.substr(0, o.find('\n'));
}

std::string body_of(const t_child &server)
{
	std::string o = out_of(server);
	size_t nl = o.find('\n');
	return nl == std::string::npos ? "" : o.substr(nl + 1);
}

// The condition is tried before the deadline, so even a timeout of 0 gives it one look.
bool wait_for(const std::function<bool()> &done, int timeout_ms)
{
	long long end = now_ms() + timeout_ms;
	for (;;) {
		if (done())
			return true;
		if (now_ms() >= end)
			return false;
		pause_ms(2);
	}
}

bool wait_output(const t_child &c, const std::function<bool(const std::string &)> &done,
                 int timeout_ms)
{
	return wait_for([&] { return done(out_of(c)); }, timeout_ms);
}

bool wait_body(const t_child &server, size_t want, int timeout_ms)
{
	return wait_for([&] { return body_of(server).size() >= want; }, timeout_ms);
}

// Success also reaps the child, which is what lets exit_code give its status.
bool wait_exit(t_child &c, int timeout_ms)
{
	return wait_for([&] { return reap(c, WNOHANG); }, timeout_ms);
}

bool wait_advancing(const std::function<bool()> &done, const std::function<long long()> &progress,
                    int stall_ms)
{
	long long seen = progress();
	long long moved_ms = now_ms();
	for (;;) {
		if (done())
			return true;
		long long now = progress();
		// Any change counts, even a decrease, and restarts the stall time in full.
		if (now != seen) {
			seen = now;
			moved_ms = now_ms();
		} else if (now_ms() - moved_ms >= stall_ms)
			return false;
		pause_ms(2);
	}
}

unsigned long long pending_signals(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	unsigned long long mask = 0;
	// SigPnd is the thread's set and ShdPnd the process's. Both labels are 7 characters long, and
	// strtoull skips the tab before the hex digits. On x86-64, SIGUSR1 is 10 and shows as 200.
	for (std::string line; std::getline(f, line);)
		if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
			mask |= strtoull(line.c_str() + 7, nullptr, 16);
	return mask;
}

bool is_stopped(pid_t pid)
{
	// The newline ties the match to the start of a line; a tracing stop, shown as a small t, does
	// not count.
	return read_file("/proc/" + std::to_string(pid) + "/status").find("\nState:\tT") !=
	       std::string::npos;
}

bool sleeps_taking_signals(pid_t pid)
{
	// wchan names the kernel function the process sleeps in. A substring is enough, as the name
	// may carry a prefix such as do_.
	return read_file("/proc/" + std::to_string(pid) + "/wchan").find("sigtimedwait") !=
	       std::string::npos;
}

std::string why_no_pid_namespace()
{
	if (geteuid() != 0)
		return "needs root: it makes a PID namespace with unshare";
	if (system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
		return "unshare cannot make a PID namespace with a /proc of its own here (in a "
		       "chroot or an unprivileged container, for one)";
	return "";
}

// A process whose status cannot be read has mask 0, so one that has gone counts as having taken
// its bits.
bool wait_bits_taken(pid_t pid, int timeout_ms)
{
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	return wait_for([&] { return (pending_signals(pid) & bits) == 0; }, timeout_ms);
}

int pidfds_of(pid_t pid)
{
	std::string fds = "/proc/" + std::to_string(pid) + "/fd";
	int n = 0;
	DIR *d = opendir(fds.c_str());
	if (!d)
		return -1;
	while (const struct dirent *e = readdir(d)) {
		// readlink writes no terminating zero; the zeroed buffer, with one byte held back,
		// supplies it. The entries . and .. are not links, so they fail here and are not counted.
		char target[64] = {};
		std::string link = fds + "/" + e->d_name;
		if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
		    std::string(target) == "anon_inode:[pidfd]")
			n++;
	}
	closedir(d);
	return n;
}

bool wait_zombie(const t_child &c, int timeout_ms)
{
	return wait_for(
	        [&] {
		        // Cleared for each look: with WNOHANG, waitid also returns 0 when no child has
		        // exited, and only si_pid tells the two apart.
		        siginfo_t si = {};
		        return waitid(P_PID, static_cast<id_t>(c.pid), &si,
		                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
		               si.si_pid == c.pid;
	        },
	        timeout_ms);
}

int exit_code(const t_child &c)
{
	if (!c.reaped || !WIFEXITED(c.status))
		return -1;
	return WEXITSTATUS(c.status);
}

// Nothing is sent after reaping, when the PID may belong to another process. SIGKILL also waits
// for the end; other signals return at once.
void kill_child(t_child &c, int sig)
{
	if (c.pid > 0 && !c.reaped)
		kill(c.pid, sig);
	if (sig == SIGKILL)
		reap(c, 0);
}

std::string env_tmp(const std::string &root)
{
	return "ZN_TEST_TMP=" + root;
}

std::string lock_dir(const std::string &tmp_root)
{
	return tmp_root + "/zn-" + std::to_string(geteuid());
}

std::vector<std::string> tickets_of(const std::string &lock, const t_child &server)
{
	std::vector<std::string> names;
	// The dot keeps server 12 from claiming the tickets of server 123.
	std::string prefix = pid_of(server) + ".";
	DIR *d = opendir(lock.c_str());
	if (!d)
		return names;
	while (const struct dirent *e = readdir(d))
		if (std::string(e->d_name).rfind(prefix, 0) == 0)
			names.emplace_back(e->d_name);
	closedir(d);
	// The order is that of text, so number 10 sorts before number 2.
	std::sort(names.begin(), names.end());
	return names;
}

int hold_ticket(const std::string &lock, const t_child &server, long long number)
{
	mkdir(lock.c_str(), 0700);
	std::string path = lock + "/" + pid_of(server) + "." + std::to_string(number);
	// O_EXCL makes a number already in use a failure instead of overwriting its ticket.
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	long long ticket[2] = {LLONG_MAX, 0};
	if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
	    pwrite(fd, ticket, sizeof ticket, 0) != static_cast<ssize_t>(sizeof ticket)) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	// The lock lasts only while this descriptor is open, so the caller must keep it until
	// give_up_ticket.
	return fd;
}

void give_up_ticket(const std::string &lock, const t_child &server, int fd, long long number)
{
	// The name goes while the lock is still held, so the ticket is never found by name unlocked.
	unlink((lock + "/" + pid_of(server) + "." + std::to_string(number)).c_str());
	close(fd);
}

bool leave_ticket(const std::string &lock, pid_t server, pid_t client, long long number)
{
	mkdir(lock.c_str(), 0700);
	std::string path = lock + "/" + std::to_string(server) + "." + std::to_string(number);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	// Time of life in monotonic milliseconds, mark 0 for not passed, then the client's PID.
	long long ticket[3] = {now.tv_sec * 1000LL + now.tv_nsec / 1000000, 0, client};
	bool made = fd >= 0 && pwrite(fd, ticket, sizeof ticket, 0) == sizeof ticket;
	if (fd >= 0)
		close(fd);
	return made;
}

namespace {

// A ticket holds its time of life and its mark, two long longs.
bool read_ticket(const std::string &path, long long (&ticket)[2])
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	// Reads only the first 16 bytes, so it also suits the three-field tickets of leave_ticket; a
	// shorter file counts as unreadable.
	bool read_whole = fd >= 0 && pread(fd, ticket, sizeof ticket, 0) == sizeof ticket;
	if (fd >= 0)
		close(fd);
	return read_whole;
}

} // namespace

bool ticket_passed(const std::string &path)
{
	// An unreadable ticket gives false, the same as one without the mark.
	long long ticket[2] = {0, 0};
	return read_ticket(path, ticket) && ticket[1] != 0;
}

long long ticket_time(const std::string &path)
{
	long long ticket[2] = {0, 0};
	return read_ticket(path, ticket) ? ticket[0] : -1;
}

std::string decode_bits(const std::string &bits)
{
	std::string out;
	// The highest bit comes first: "1000001" gives 65, an A. Fewer than seven bits left at the end
	// are dropped.
	for (size_t i = 0; i + 7 <= bits.size(); i += 7) {
		int c = 0;
		for (size_t b = 0; b < 7; b++)
			c = c * 2 + (bits[i + b] == '1' ? 1 : 0);
		out += static_cast<char>(c);
	}
	return out;
}

std::vector<std::string> messages_of(const std::string &body)
{
	std::vector<std::string> msgs;
	size_t start = 0;
	// Only a zero byte completes a message: "ab", zero, zero, "c" gives "ab" and an empty message,
	// and the unfinished "c" is left out.
	for (size_t i = 0; i < body.size(); i++)
		if (body[i] == '\0') {
			msgs.push_back(body.substr(start, i - start));
			start = i + 1;
		}
	return msgs;
}

std::string seven_bit_text(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	// Zero is excluded because it ends a message; the given seed makes the text repeatable.
	std::uniform_int_distribution<int> byte(1, 127);
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += static_cast<char>(byte(rng));
	return s;
}
