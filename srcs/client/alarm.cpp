#include "alarm.h"

#include "clock.h"

#include <sys/time.h>

// The client's own timer: a SIGALRM every every_ms (0: none), which main
// takes like any of its signals, and which ends a blocking call that
// lets the signals in. Periodic, so that a tick that comes just before a
// wait blocks is not lost: the next one ends it.
void set_alarm(long every_ms)
{
	struct itimerval t = {};

	t.it_interval = timeval_of_ms(every_ms);
	t.it_value = t.it_interval;
	setitimer(ITIMER_REAL, &t, nullptr);
}
