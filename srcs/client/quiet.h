#ifndef QUIET_H
#define QUIET_H

#include "progress.h"

#include <cstddef>

struct s_turn;
typedef struct s_turn t_turn;

// What the wait for a quiet server reads of the turn: our ticket (-1
// without one), kept alive meanwhile and read for the mark of a pass;
// whether a ticket ahead had this client's PID; the line that says what
// it waits for; and the turn, whose ticket an interrupt removes.
struct s_quiet_turn {
	int ticket_fd;
	bool own_pid_ahead;
	t_progress *progress;
	const t_turn *turn;
};
typedef struct s_quiet_turn t_quiet_turn;

// How it ended: the first bit may go; the clients behind passed this
// one; the server is gone; the bound came, with a bit still pending at
// the server, or with none but a process that has ended still held;
// /proc could not be read (errno, and the path in unread); or a ticket
// ahead had our PID, and without /proc nothing can show that the server
// no longer takes it for that client's.
enum e_quiet {
	QUIET_READY,
	QUIET_PASSED,
	QUIET_GONE,
	QUIET_BIT_LEFT,
	QUIET_ENDED_HELD,
	QUIET_UNREAD,
	QUIET_PID_UNTOLD
};

// Waits until the server has no bit pending (quiet.cpp).
e_quiet wait_for_quiet(const t_quiet_turn *q, long long deadline_ms, char *unread, size_t size);

#endif
