#ifndef TICKETS_H
#define TICKETS_H

#include "process.h"

#include <cstddef>
#include <sys/types.h>

// A ticket's name, "<server pid>.<number>": the PID, the dot, a number of
// up to 19 digits (a long long) and the NUL.
constexpr size_t k_ticket_name_max = k_pid_digits_max + 1 + 19 + 1;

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

// This client's own ticket: its descriptor, locked (-1 without one), its
// number and its name.
struct s_own_ticket {
	int fd;
	long long number;
	char name[k_ticket_name_max];
};
typedef struct s_own_ticket t_own_ticket;

void name_of(char *buf, size_t size, pid_t server, long long number);
bool read_ticket(int fd, t_ticket *t);
bool write_field(int fd, long long value, size_t at);
// Shows the clients behind that the ticket fd (-1: none) is alive now.
void show_alive(int fd, long long now_ms);
// Whether the clients behind have marked the ticket fd passed.
bool ticket_passed(int fd);
// How take_ticket ended: the ticket is made; the file system has no room
// for it, and there is none; the directory cannot be listed; or the
// ticket cannot be made. errno says why.
enum e_take { TAKE_MADE, TAKE_NO_ROOM, TAKE_CANNOT_LIST, TAKE_CANNOT_MAKE };
// Under the lock of the directory dir_fd: makes our ticket in *own,
// numbered above every other of this server; *first tells whether there
// is none. Where it cannot be made, own may still hold a descriptor,
// which drop_ticket closes.
e_take take_ticket(int dir_fd, pid_t server, t_own_ticket *own, bool *first);
// Removes our ticket while we still hold its lock, and closes it.
void drop_ticket(int dir_fd, t_own_ticket *own);
// The greatest number of a ticket of this server below below, or -1, in
// *found, and how many there are in *count; false, with errno, where the
// directory cannot be listed.
bool greatest_below(int dir_fd, pid_t server, long long below, long long *found, long long *count);

#endif
