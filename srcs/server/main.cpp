#include "protocol.h"
#include "server.h"
#include "zn_config.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#if ZN_HAVE_PIDFD
#include <sys/syscall.h>
#endif

t_server g_server;

namespace {

void end_with_signal_status(int sig_num)
{
	_exit(128 + sig_num);
}

// The kernel gives PID 1 of a PID namespace (a container's first process)
// no default action for a signal it does not catch, so it would ignore
// SIGINT, SIGTERM and SIGHUP, and only SIGKILL would stop it. There the
// server catches them and ends with the status a shell shows for a
// process they end, 128 + the signal's number. It writes nothing more: a
// signal's default action would not either. A signal ignored at start
// stays ignored, as it would anywhere else.
void end_on_signals_as_pid_one()
{
	static const int ends[] = {SIGINT, SIGTERM, SIGHUP};

	if (getpid() != 1)
		return;
	for (int sig : ends) {
		struct sigaction was;
		if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler != SIG_DFL)
			continue;
		struct sigaction act = {};
		act.sa_handler = end_with_signal_status;
		sigemptyset(&act.sa_mask);
		sigaction(sig, &act, nullptr);
	}
}

// Older kernels have no pidfds; the server then knows its senders by PID
// alone.
bool have_pidfds()
{
	int fd = -1;

#if ZN_HAVE_PIDFD
	fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
#endif
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

// Through the checked writer, one byte per write like everything after it.
bool put_pid_line()
{
	char digits[16];
	int n = 0;

	for (unsigned v = static_cast<unsigned>(getpid()); n == 0 || v > 0; v /= 10)
		digits[n++] = static_cast<char>('0' + v % 10);
	while (n > 0)
		if (!put_byte(digits[--n]))
			return false;
	return put_byte('\n');
}

// One line on standard error, in one write.
int fail(const char *what, int err)
{
	char line[256];
	int n = snprintf(line, sizeof line, "server: %s: %s\n", what, strerror(err));

	if (n > 0) {
		size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
		                                                  : sizeof line - 1;
		ssize_t written = write(2, line, len);
		(void)written; // nowhere to report a failure to report
	}
	return k_exit_failure;
}

// The one place where the server's signals are taken, one at a time, and
// each one's work is done. The tick may come from anybody, with any code:
// the watch goes by the clock, so such a signal only makes it look early.
void serve_next_signal()
{
	siginfo_t info;
	int sig = next_signal(&info);

	if (sig == k_sig_one)
		sig_handler_1(sig, &info, nullptr);
	else if (sig == k_sig_zero)
		sig_handler_2(sig, &info, nullptr);
	else if (sig == k_sig_tick)
		watch_senders();
}

} // namespace

int main()
{
	init_message();
	g_server.owner = {k_no_sender, -1};
	g_server.use_pidfds = have_pidfds();
	if (!take_signals())
		return fail("cannot block its signals", errno);
	if (!create_tick())
		return fail("cannot create its watch timer", errno);
	end_on_signals_as_pid_one();
	if (!put_pid_line())
		return fail("cannot write to standard output", g_server.write_errno);
	while (!g_server.write_errno)
		serve_next_signal();
	return fail("cannot write to standard output", g_server.write_errno);
}
