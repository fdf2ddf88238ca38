#include "bounds.h"
#include "client.h"
#include "libzn.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

t_client g_client;

namespace {

// The server is taken once, as a pidfd, before anything else: every bit
// goes to that one process.
int transfer(int pid, const char *msg)
{
	t_watch watch;
	t_turn turn;
	long long deadline = now_ms() + k_first_ack_ms;

	watch_server(&watch, pid);
	int refused = check_server(&watch);
	if (refused != 0) {
		unwatch_server(&watch);
		return refused;
	}
	init_client(pid, watch.pidfd, msg);
	prepare_cpu_hold();
	e_turn got = take_turn(&turn, &watch, deadline);
	if (got != TURN_TAKEN && got != TURN_WITHOUT_LOCK) {
		unwatch_server(&watch);
		return report_turn(got, pid, &turn);
	}
	e_wait outcome = wait_for_acks(&watch, &turn, deadline);
	give_turn(&turn);
	unwatch_server(&watch);
	return outcome == WAIT_DONE ? k_exit_ok : report_wait(outcome, pid, &turn);
}

} // namespace

int usage()
{
	zn_putstr("usage: ./client [server pid] [message]\n");
	return k_exit_usage;
}

// The signals are blocked before anything else, so that one that comes
// early waits for main instead of taking its default action, which would
// end the process.
int main(int ac, char **av)
{
	if (!take_signals())
		return report_cannot_block(errno);
	if (ac != 3)
		return usage();
	int pid = zn_atoi(av[1]);
	if (pid <= 0 || !pid_in_range(av[1]))
		return report_bad_pid(av[1]);
	if (pid == getpid())
		return report_own_pid(pid);
	long bad = first_high_byte(av[2]);
	if (bad >= 0)
		return report_high_byte(av[2], bad);
	if (kill(pid, 0) != 0)
		return report_cannot_signal(pid, errno);
	return transfer(pid, av[2]);
}
