#ifndef TICKETS_H
#define TICKETS_H

#include "turn.h"

#include <cstddef>

// The ticket files in the queue directory (tickets.cpp). Their form is
// shared by every client of a user, of this build and of older and newer
// ones, which queue in the same directory at the same time: a ticket is
// named <server pid>.<number>, both in decimal, and holds a t_ticket,
// each field a long long in the machine's byte order at a fixed offset.
// Clients of an older build wrote and read only the first two fields: a
// ticket of theirs, k_ticket_short bytes long, is still a ticket, with no
// PID; they read the first two fields of ours and write a field only
// where it was. So a field is only ever added at the end. A field moved,
// resized or read another way, or a name of another form, would make
// clients of two builds miss each other's tickets or misread them: they
// would take their turns at once side by side, and their bits would mix
// at the server, or pass a live client, or wait behind one long gone.
struct s_ticket {
	long long alive_ms; // the monotonic clock, which every process shares
	long long passed;   // the clients behind it have gone ahead
	long long pid;      // the client's PID; 0 in an older client's ticket
	// When it ended its message spinning on a CPU of its own, beside a
	// server that watched on another, none wanted: two CPUs were free
	// then. 0: it did not, or is an older client.
	long long spun_ms;
};
typedef struct s_ticket t_ticket;
constexpr size_t k_ticket_short = offsetof(t_ticket, pid);

void name_of(char *buf, size_t size, pid_t server, long long number);
bool read_ticket(int fd, t_ticket *t);
bool write_field(int fd, long long value, size_t at);
// Whether the clients behind have marked our ticket passed.
bool was_passed(const t_turn *turn);
// Under the directory's lock: makes our ticket, numbered above every
// other of this server; *first tells whether there is none. TURN_TAKEN,
// TURN_ERROR, or TURN_WITHOUT_LOCK where the file system has no room for
// it (turn->no_ticket_errno says why).
e_turn take_ticket(t_turn *turn, pid_t server, bool *first);
// The greatest number of a ticket of this server below below, or -1, in
// *found; and in turn->ahead, how many there are. TURN_TAKEN or
// TURN_ERROR.
e_turn greatest_below(t_turn *turn, pid_t server, long long below, long long *found);

#endif
