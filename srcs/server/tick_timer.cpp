/*
 * Sends the process k_sig_tick from one POSIX timer, which create_tick makes unarmed and arm_tick
 * sets.
 */
#include "tick.h"

#include "clock.h"
#include "server_signals.h"

#include <csignal>
#include <ctime>

namespace {

timer_t g_tick_timer;

} // namespace

bool create_tick()
{
	struct sigevent ev = {};

	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = k_sig_tick;
	return timer_create(CLOCK_MONOTONIC, &ev, &g_tick_timer) == 0;
}

bool arm_tick(long first_ms, long every_ms)
{
	struct itimerspec when = {};

	when.it_value = timespec_of_ms(first_ms);
	when.it_interval = timespec_of_ms(every_ms);
	// Flag 0 counts it_value from now; arming again replaces the earlier setting, and a zero
	// it_value disarms the timer.
	return timer_settime(g_tick_timer, 0, &when, nullptr) == 0;
}
