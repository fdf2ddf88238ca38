#ifndef CLOCK_H
#define CLOCK_H

#include <ctime>
#include <sys/time.h>

// The units of time, as the clock and the timers count them.
constexpr long long k_ns_per_us = 1000;
constexpr long long k_ns_per_ms = 1000000;
constexpr long long k_ns_per_s = 1000000000;
constexpr long k_us_per_ms = 1000;
constexpr long k_ms_per_s = 1000;

// The monotonic clock, which every process shares, read through the vDSO
// without a system call.
long long clock_ns();
long long now_ms();

// Milliseconds as the timer calls take them.
struct timespec timespec_of_ms(long ms);
struct timeval timeval_of_ms(long ms);

#endif
