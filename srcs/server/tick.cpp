#include "server.h"
#include "zn_config.h"

#include <csignal>
#include <ctime>
#include <sys/time.h>

// The watch's timer: a POSIX timer where the system has them; otherwise
// the process's real-time interval timer, which nothing else in the
// server uses.

#if ZN_HAVE_TIMER_CREATE

namespace {

timer_t tick_timer;

} // namespace

bool create_tick()
{
	struct sigevent ev = {};

	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = SIGALRM;
	return timer_create(CLOCK_MONOTONIC, &ev, &tick_timer) == 0;
}

bool arm_tick(long first_ms, long every_ms)
{
	struct itimerspec when = {};

	when.it_value.tv_sec = first_ms / 1000;
	when.it_value.tv_nsec = (first_ms % 1000) * 1000000;
	when.it_interval.tv_sec = every_ms / 1000;
	when.it_interval.tv_nsec = (every_ms % 1000) * 1000000;
	return timer_settime(tick_timer, 0, &when, nullptr) == 0;
}

#else

bool create_tick()
{
	return true;
}

bool arm_tick(long first_ms, long every_ms)
{
	struct itimerval when = {};

	when.it_value.tv_sec = first_ms / 1000;
	when.it_value.tv_usec = (first_ms % 1000) * 1000;
	when.it_interval.tv_sec = every_ms / 1000;
	when.it_interval.tv_usec = (every_ms % 1000) * 1000;
	return setitimer(ITIMER_REAL, &when, nullptr) == 0;
}

#endif
