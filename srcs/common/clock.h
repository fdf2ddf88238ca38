#ifndef CLOCK_H
#define CLOCK_H

#include <ctime>
#include <sys/time.h>

// The monotonic clock, which every process shares, read through the vDSO
// without a system call.
long long clock_ns();
long long now_ms();

// Milliseconds as the timer calls take them.
struct timespec timespec_of_ms(long ms);
struct timeval timeval_of_ms(long ms);

#endif
