#ifndef EXITS_H
#define EXITS_H

// The exit statuses of both programs, besides 128 + N for a signal.
constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;
constexpr int k_exit_usage = 2;

#endif
