#include "client.h"

#include <csignal>
#include <sys/time.h>

namespace {

void on_alarm(int sig_num)
{
	(void)sig_num;
}

} // namespace

// Without SA_RESTART, so that a blocking flock or ppoll returns with
// EINTR. An acknowledgement waits while the handler runs: taken from a
// sigsuspend, the handler runs under the mask of that wait, and would
// otherwise let the next acknowledgement in before main sleeps for it.
void catch_alarm()
{
	struct sigaction act = {};
	sigset_t alarm;

	act.sa_handler = on_alarm;
	sigemptyset(&act.sa_mask);
	sigaddset(&act.sa_mask, SIGUSR1);
	sigaction(SIGALRM, &act, nullptr);
	sigemptyset(&alarm);
	sigaddset(&alarm, SIGALRM);
	sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

// A periodic timer: a tick that comes just before a wait blocks is not
// lost, the next one interrupts it.
void set_alarm(long every_ms)
{
	struct itimerval t = {};

	t.it_interval.tv_sec = every_ms / 1000;
	t.it_interval.tv_usec = (every_ms % 1000) * 1000;
	t.it_value = t.it_interval;
	setitimer(ITIMER_REAL, &t, nullptr);
}
