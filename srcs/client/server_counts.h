#ifndef SERVER_COUNTS_H
#define SERVER_COUNTS_H

// How long the server has run and waited to run so far, in nanoseconds,
// as the scheduler counts them (server_counts.cpp, from
// /proc/<pid>/schedstat under the PID /proc shows the server by;
// server_counts_none.cpp where there is no /proc): false when that
// cannot be read.
bool server_counts(long long *ran_ns, long long *waited_ns);

#endif
