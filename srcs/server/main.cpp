#include "exits.h"
#include "output.h"
#include "ownership.h"
#include "process.h"
#include "protocol.h"
#include "report_line.h"
#include "server.h"
#include "server_signals.h"
#include "tick.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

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
bool end_on_signals_as_pid_one()
{
	static const int ends[] = {SIGINT, SIGTERM, SIGHUP};

	if (getpid() != 1)
		return true;
	for (int sig : ends) {
		struct sigaction was;
		if (sigaction(sig, nullptr, &was) != 0)
			return false;
		if (was.sa_handler != SIG_DFL)
			continue;
		struct sigaction act = {};
		act.sa_handler = end_with_signal_status;
		sigemptyset(&act.sa_mask);
		if (sigaction(sig, &act, nullptr) != 0)
			return false;
	}
	return true;
}

// One line on standard error, and the exit status.
int fail(const char *what, int err)
{
	return fail_line("server: %s: %s", what, strerror(err));
}

// The one place where the server's signals are taken, one at a time, and
// each one's work is done. The tick and the look may come from anybody,
// with any code: the watch goes by the clock, so such a signal only makes
// it look early. A client of an older build asks for the look with the
// tick's signal.
void serve_next_signal()
{
	siginfo_t info;
	int sig = next_signal(&info);

	if (sig == k_sig_one)
		sig_handler_1(sig, &info, nullptr);
	else if (sig == k_sig_zero)
		sig_handler_2(sig, &info, nullptr);
	else if (sig == k_sig_tick || sig == k_sig_look)
		watch_senders();
}

} // namespace

int main()
{
	init_message();
	// Older kernels have no pidfds; the server then knows its senders by
	// PID alone.
	init_ownership(pidfds_exist());
	if (!take_server_signals())
		return fail("cannot block its signals", errno);
	if (!create_tick())
		return fail("cannot create its watch timer", errno);
	if (!end_on_signals_as_pid_one())
		return fail("cannot catch the signals that end it as PID 1", errno);
	if (!put_pid_line())
		return fail("cannot write to standard output", output_errno());
	while (!output_errno())
		serve_next_signal();
	return fail("cannot write to standard output", output_errno());
}
