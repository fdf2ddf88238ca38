#include "bounds.h"
#include "client.h"
#include "client_signals.h"
#include "clock.h"
#include "cpu_hold.h"
#include "exits.h"
#include "libzn.h"
#include "protocol.h"
#include "report.h"
#include "server_check.h"
#include "server_process.h"
#include "turn.h"
#include "wait_for_acks.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

t_client g_client;

namespace {

// Only seven bits of a byte travel: a byte with bit 7 set would arrive
// altered, and 0x80 as a zero byte that splits the message in two.
long first_high_byte(const char *s)
{
	for (long i = 0; s[i]; i++)
		if (static_cast<unsigned char>(s[i]) > k_char_max)
			return i;
	return -1;
}

// The server is taken once, as a pidfd, before anything else is done with
// it: every bit goes to that one process.
int transfer(pid_t pid, const char *msg)
{
	t_turn turn;
	long long deadline = now_ms() + k_first_ack_ms;

	init_client(pid, msg);
	int refused = check_server(watch_server(), msg);
	if (refused != 0) {
		unwatch_server();
		return refused;
	}
	prepare_cpu_hold();
	e_turn got = take_turn(&turn, deadline);
	if (got != TURN_TAKEN && got != TURN_WITHOUT_LOCK) {
		unwatch_server();
		return report_turn(got, pid, &turn);
	}
	t_away away;
	e_wait outcome = wait_for_acks(&turn, deadline, &away);
	if (outcome == WAIT_DONE && spinning())
		end_turn_spinning(&turn, now_ms());
	give_turn(&turn);
	unwatch_server();
	return outcome == WAIT_DONE ? k_exit_ok : report_wait(outcome, pid, &turn, &away);
}

} // namespace

int usage()
{
	zn_putstr("usage: ./client [server pid] [message]\n");
	return k_exit_usage;
}

// The signals are blocked before anything else, so that one that comes
// early waits for main instead of taking its default action, which would
// end the process. A PID is read as zn_atoi reads it, but only 1 to
// INT_MAX is one: zn_atoi alone keeps the low 32 bits, and 4294967297
// would be PID 1.
int main(int ac, char **av)
{
	int pid = 0;

	if (!take_client_signals())
		return report_cannot_block(errno);
	if (ac != 3)
		return usage();
	if (!zn_atoi_range(av[1], 1, INT_MAX, &pid))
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
