#include "tick.h"

#include "clock.h"

#include <sys/time.h>

// The interval timer sends SIGALRM, the server's tick.

bool create_tick()
{
	return true;
}

bool arm_tick(long first_ms, long every_ms)
{
	struct itimerval when = {};

	when.it_value = timeval_of_ms(first_ms);
	when.it_interval = timeval_of_ms(every_ms);
	return setitimer(ITIMER_REAL, &when, nullptr) == 0;
}
