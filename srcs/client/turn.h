#ifndef TURN_H
#define TURN_H

#include "progress.h"
#include "queue_dir.h"
#include "tickets.h"

#include <cstddef>

// A ticket's path in the queue directory, the longest path an error of
// the turn names.
constexpr size_t k_ticket_path_max = k_dir_max + 1 + k_ticket_name_max;

// Clients of one server take turns in order of arrival: each takes a
// numbered ticket, a file in a directory of the user's own, holds a lock
// on it until its message is done, and waits for the ticket before its
// own (turn.cpp), which alone writes the record. TURN_ERROR: an error
// kept it from seeing the queue whole, and it has no turn.
enum e_turn { TURN_TAKEN, TURN_WITHOUT_LOCK, TURN_BUSY, TURN_SERVER_GONE, TURN_PASSED, TURN_ERROR };
struct s_turn {
	int dir_fd;
	t_own_ticket ticket;              // ours (fd -1 without one)
	int spent_fd;                     // the ticket ahead whose lock came, gone, or -1
	char dir[k_dir_max];              // the directory
	const char *why_none;             // why there is no lock, or null
	int no_ticket_errno;              // or why its ticket could not be made, or 0
	int err;                          // with TURN_ERROR: the errno,
	const char *err_what;             // what failed,
	char err_path[k_ticket_path_max]; // and on what
	bool waited;                      // another client was ever ahead of it
	bool own_pid_ahead;               // a ticket ahead had this client's PID
	long long ahead_spun_ms;          // the client just ahead ended spinning then, or 0
	bool held_ended;                  // with TURN_BUSY: the server, nothing pending,
	                                  // still held a process that has ended
	bool pid_untold;                  // with TURN_BUSY: our PID was ahead, and
	                                  // nothing shows the server let go of it
	long long ahead;                  // how many were, at the last look
	t_progress progress;              // the line that says what it waits for
};
typedef struct s_turn t_turn;

// Whatever take_turn returns, a client that does not hold its turn holds
// no ticket. keep_turn shows the clients behind that we are alive;
// end_turn_spinning tells the one just behind that the message ended
// while the client spun; give_turn removes our ticket and lets the next
// one go.
e_turn take_turn(t_turn *turn, long long deadline_ms);
void keep_turn(const t_turn *turn, long long now);
void end_turn_spinning(const t_turn *turn, long long now);
void give_turn(t_turn *turn);

#endif
