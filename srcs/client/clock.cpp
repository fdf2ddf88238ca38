/*
 * Gives monotonic milliseconds, so setting the wall clock does not disturb measured spans.
 */
#include "client.h"

#include <ctime>

long long now_ms()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
