/*
 * Reads the monotonic clock for timestamps and splits milliseconds into the structs that timer
 * calls take.
 */
#include "clock.h"

namespace {

struct timespec monotonic()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts;
}

} // namespace

long long clock_ns()
{
	struct timespec ts = monotonic();

	return ts.tv_sec * k_ns_per_s + ts.tv_nsec;
}

long long now_ms()
{
	struct timespec ts = monotonic();

	return ts.tv_sec * k_ms_per_s + ts.tv_nsec / k_ns_per_ms;
}

struct timespec timespec_of_ms(long ms)
{
	struct timespec ts = {};

	ts.tv_sec = ms / k_ms_per_s;
	// The remainder keeps tv_nsec under one second: 1500 ms gives 1 s and 500000000 ns.
	ts.tv_nsec = (ms % k_ms_per_s) * k_ns_per_ms;
	return ts;
}

struct timeval timeval_of_ms(long ms)
{
	struct timeval tv = {};

	tv.tv_sec = ms / k_ms_per_s;
	tv.tv_usec = (ms % k_ms_per_s) * k_us_per_ms;
	return tv;
}
