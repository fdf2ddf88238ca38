#include "turn.h"

#include "alarm.h"
#include "bounds.h"
#include "client.h"
#include "client_signals.h"
#include "clock.h"
#include "interrupt.h"
#include "queue_dir.h"
#include "quiet.h"
#include "server_process.h"
#include "tickets.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The wait in the queue. Clients of one server take turns in order of
// arrival. Each takes a ticket (tickets.cpp), numbered one above every
// ticket of that server already there, and made under a lock on the
// directory itself, so that two arrivals are always ordered. It holds a lock on its ticket until it
// leaves, and waits for its turn with a blocking lock on the ticket before its own: the kernel
// wakes it the moment that client is done, gives up or dies. A timer
// ends the wait now and then, to look at the bounds and at the ticket
// ahead.
//
// A client that is stopped keeps its lock but not its turn: every client
// writes the time into its ticket while it waits, and while it holds its
// turn, whether or not the server answers; one whose time is older than
// k_pass_after_ms is passed by the client behind it, which marks it so.
// Any error that hides part of the queue ends the wait with TURN_ERROR:
// a client that cannot see who is ahead has no turn.

namespace {

// STEP_NONE_AHEAD: the last client ahead is done, and nobody else was.
enum e_step { STEP_RESCAN, STEP_PASSED_IT, STEP_NONE_AHEAD, STEP_END };

// Records errno as the error that ends the turn, on name (under the
// directory, or an absolute path): TURN_ERROR.
e_turn turn_error(t_turn *turn, const char *what, const char *name)
{
	const char *under = name[0] == '/' || !name[0] ? "" : turn->dir;
	int n;

	turn->err = errno;
	turn->err_what = what;
	n = snprintf(turn->err_path, sizeof turn->err_path, "%s%s%s", under, under[0] ? "/" : "",
	             name[0] ? name : turn->dir);
	// A path cut short still names the place; the line says so.
	if (n < 0 || static_cast<size_t>(n) >= sizeof turn->err_path)
		snprintf(turn->err_path + sizeof turn->err_path - 4, 4, "...");
	return TURN_ERROR;
}

e_turn within_bounds(long long deadline_ms)
{
	if (now_ms() >= deadline_ms)
		return TURN_BUSY;
	if (server_gone())
		return TURN_SERVER_GONE;
	return TURN_TAKEN;
}

// A lock that another client may hold, for as long as it holds it: the
// alarm and the interrupts are let in for the wait alone, and end it.
// 0, or -1 and errno (EINTR when one of them came). A lock that is free
// is taken without a wait.
int wait_for_lock(int fd, const t_turn *turn)
{
	int got = -1;

	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return 0;
	if (errno != EWOULDBLOCK)
		return -1;
	let_signals_in();
	errno = EINTR;
	if (!interrupt_noted())
		got = flock(fd, LOCK_EX);
	int err = errno;
	shut_signals_out();
	end_if_interrupt(caught_interrupt(), turn);
	errno = err;
	return got;
}

// The directory's lock is held for a few system calls only, so a client
// that cannot have it for k_pass_after_ms is kept out by one that was
// stopped in between: it then goes on without the lock
// (TURN_WITHOUT_LOCK). Any other failure ends the turn.
e_turn lock_queue_dir(t_turn *turn, long long deadline_ms)
{
	long long stuck_ms = now_ms() + k_pass_after_ms;

	while (wait_for_lock(turn->dir_fd, turn) != 0) {
		if (errno != EINTR)
			return turn_error(turn, "cannot lock", "");
		if (now_ms() >= stuck_ms)
			return TURN_WITHOUT_LOCK;
		e_turn now = within_bounds(deadline_ms);
		if (now != TURN_TAKEN)
			return now;
	}
	return TURN_TAKEN;
}

bool out_of_bounds(e_turn got)
{
	return got == TURN_BUSY || got == TURN_SERVER_GONE || got == TURN_ERROR;
}

void unlock_dir(const t_turn *turn)
{
	flock(turn->dir_fd, LOCK_UN);
}

// Under the directory's lock, so that the client ahead cannot begin its
// turn just as it is passed: either it began and its time is new, or it
// finds the mark when it tries.
bool pass(t_turn *turn, int fd, long long seen, long long deadline_ms)
{
	t_ticket t;
	bool passed = false;

	if (out_of_bounds(lock_queue_dir(turn, deadline_ms)))
		return false;
	if (read_ticket(fd, &t) && t.alive_ms == seen)
		passed = write_field(fd, 1, offsetof(t_ticket, passed));
	unlock_dir(turn);
	return passed;
}

// A time read twice, a tick apart, and old: one read alone could meet the
// client ahead in the middle of writing it.
bool stale(const t_ticket *t, long long seen, long long now)
{
	return t->alive_ms == seen && now - t->alive_ms >= k_pass_after_ms;
}

// The failures of an open that say the name is no ticket: a link, a
// directory, a socket, a file closed to us. Every live client's ticket
// is a regular file of mode 0600, ours from the moment it is made. Any
// other failure (no descriptor left, for one) hides a ticket that may be
// a live client's.
bool not_a_ticket(int err)
{
	return err == ELOOP || err == EISDIR || err == ENXIO || err == EACCES || err == EPERM ||
	       err == ETXTBSY || err == EOPNOTSUPP;
}

void show_wait(t_turn *turn, long long now)
{
	// A count of up to 19 digits.
	char what[sizeof "its turn at server : clients ahead" + k_pid_digits_max + 19];

	snprintf(what, sizeof what, "its turn at server %d: %lld %s ahead", g_client.srv_pid,
	         turn->ahead, turn->ahead == 1 ? "client" : "clients");
	progress_wait(&turn->progress, now, what);
}

// A ticket ahead with our own PID was left by a killed client whose PID
// the kernel gave us: the server may still hold that client as its
// sender, and would take our first bit for one of its (quiet.cpp).
void note_pid(t_turn *turn, const t_ticket *t)
{
	if (t->pid == static_cast<long long>(getpid()))
		turn->own_pid_ahead = true;
}

// The lock of the ticket ahead has come: its client is done, has given up
// or was killed, and only a killed client's ticket is still there. Its
// last descriptor is closed only once our own turn is over (give_turn):
// the file is gone by then, and freeing it takes a file system a while
// that the hand-over does not wait for.
void set_aside_spent(t_turn *turn, int fd, const char *name)
{
	struct stat st;
	t_ticket t;

	turn->ahead_spun_ms = read_ticket(fd, &t) ? t.spun_ms : 0;
	if (fstat(fd, &st) != 0 || st.st_nlink > 0)
		unlinkat(turn->dir_fd, name, 0);
	if (turn->spent_fd >= 0)
		close(turn->spent_fd);
	turn->spent_fd = fd;
}

// Waits for the ticket numbered ahead. A name that is no ticket (a link,
// a file too short) is passed at once.
e_step wait_behind(t_turn *turn, long long ahead, long long deadline_ms, e_turn *end)
{
	char name[k_ticket_name_max];
	t_ticket t;

	turn->waited = true;
	name_of(name, sizeof name, g_client.srv_pid, ahead);
	int fd = openat(turn->dir_fd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0 && errno == ENOENT)
		return STEP_RESCAN;
	if (fd < 0 && !not_a_ticket(errno)) {
		*end = turn_error(turn, "cannot open the ticket", name);
		return STEP_END;
	}
	if (fd < 0)
		return STEP_PASSED_IT;
	bool readable = read_ticket(fd, &t);
	if (readable)
		note_pid(turn, &t);
	if (!readable || t.passed) {
		close(fd);
		return STEP_PASSED_IT;
	}
	long long seen = t.alive_ms;
	for (;;) {
		if (wait_for_lock(fd, turn) == 0) {
			set_aside_spent(turn, fd, name);
			// Tickets below ours can only go: the one ahead was the
			// last, at the last look.
			return turn->ahead == 1 ? STEP_NONE_AHEAD : STEP_RESCAN;
		}
		if (errno != EINTR) {
			*end = turn_error(turn, "cannot lock the ticket", name);
			close(fd);
			return STEP_END;
		}
		*end = within_bounds(deadline_ms);
		if (*end == TURN_TAKEN && ticket_passed(turn->ticket.fd))
			*end = TURN_PASSED;
		if (*end != TURN_TAKEN) {
			close(fd);
			return STEP_END;
		}
		long long now = now_ms();
		show_alive(turn->ticket.fd, now);
		show_wait(turn, now);
		if (!read_ticket(fd, &t) || t.passed ||
		    (stale(&t, seen, now) && pass(turn, fd, seen, deadline_ms)))
			break;
		seen = t.alive_ms;
	}
	close(fd);
	return STEP_PASSED_IT;
}

e_turn begin_turn(t_turn *turn, long long deadline_ms)
{
	e_turn got = lock_queue_dir(turn, deadline_ms);

	if (out_of_bounds(got))
		return got;
	got = TURN_TAKEN;
	if (ticket_passed(turn->ticket.fd))
		got = TURN_PASSED;
	else
		show_alive(turn->ticket.fd, now_ms());
	unlock_dir(turn);
	return got;
}

// The wait for a quiet server before the first bit (quiet.h), once the
// turn has come or there is none to wait for.
e_turn wait_quiet(t_turn *turn, long long deadline_ms)
{
	t_quiet_turn q = {turn->ticket.fd, turn->own_pid_ahead, &turn->progress, turn};
	char unread[k_ticket_path_max];

	switch (wait_for_quiet(&q, deadline_ms, unread, sizeof unread)) {
	case QUIET_READY:
		return TURN_TAKEN;
	case QUIET_PASSED:
		return TURN_PASSED;
	case QUIET_GONE:
		return TURN_SERVER_GONE;
	case QUIET_ENDED_HELD:
		turn->held_ended = true;
		return TURN_BUSY;
	case QUIET_BIT_LEFT:
		return TURN_BUSY;
	case QUIET_PID_UNTOLD:
		turn->pid_untold = true;
		return TURN_BUSY;
	case QUIET_UNREAD:
		break;
	}
	return turn_error(turn, "cannot read", unread);
}

// Our ticket, under the directory's lock.
e_turn make_ticket(t_turn *turn, bool *first)
{
	switch (take_ticket(turn->dir_fd, g_client.srv_pid, &turn->ticket, first)) {
	case TAKE_MADE:
		return TURN_TAKEN;
	case TAKE_NO_ROOM:
		turn->no_ticket_errno = errno;
		return TURN_WITHOUT_LOCK;
	case TAKE_CANNOT_LIST:
		return turn_error(turn, "cannot list", "");
	case TAKE_CANNOT_MAKE:
		break;
	}
	return turn_error(turn, "cannot make its ticket", turn->ticket.name);
}

e_turn queue(t_turn *turn, long long deadline_ms)
{
	e_turn got = lock_queue_dir(turn, deadline_ms);

	if (got == TURN_WITHOUT_LOCK)
		turn->why_none = "stays locked by another client";
	if (got != TURN_TAKEN)
		return got;
	bool first;
	got = make_ticket(turn, &first);
	unlock_dir(turn);
	if (got != TURN_TAKEN)
		return got;
	if (first)
		return wait_quiet(turn, deadline_ms);
	long long below = turn->ticket.number;
	for (;;) {
		long long ahead;
		if (!greatest_below(turn->dir_fd, g_client.srv_pid, below, &ahead, &turn->ahead))
			return turn_error(turn, "cannot list", "");
		if (ahead < 0) {
			got = begin_turn(turn, deadline_ms);
			return got == TURN_TAKEN ? wait_quiet(turn, deadline_ms) : got;
		}
		e_step step = wait_behind(turn, ahead, deadline_ms, &got);
		if (step == STEP_END)
			return got;
		if (step == STEP_NONE_AHEAD) {
			got = begin_turn(turn, deadline_ms);
			return got == TURN_TAKEN ? wait_quiet(turn, deadline_ms) : got;
		}
		if (step == STEP_PASSED_IT)
			below = ahead;
	}
}

} // namespace

// Whatever it returns, a client that does not hold its turn holds no
// ticket.
e_turn take_turn(t_turn *turn, long long deadline_ms)
{
	turn->ticket = {-1, 0, {}};
	turn->spent_fd = -1;
	turn->why_none = nullptr;
	turn->no_ticket_errno = 0;
	turn->err = 0;
	turn->err_what = nullptr;
	turn->err_path[0] = 0;
	turn->waited = false;
	turn->own_pid_ahead = false;
	turn->ahead_spun_ms = 0;
	turn->held_ended = false;
	turn->pid_untold = false;
	turn->ahead = 0;
	turn->dir_fd = open_queue_dir(turn->dir, sizeof turn->dir, &turn->why_none);
	if (turn->dir_fd < 0 && !turn->why_none)
		return turn_error(turn, "cannot open", "");
	progress_start(&turn->progress, now_ms());
	set_alarm(k_alive_check_ms);
	e_turn got = turn->dir_fd < 0 ? TURN_WITHOUT_LOCK : queue(turn, deadline_ms);
	// Without a turn there is no queue to wait in, but a killed sender's
	// bit may still be pending at the server, or the server may still
	// hold that sender, whose PID this client may have: the same wait.
	if (got == TURN_WITHOUT_LOCK) {
		got = wait_quiet(turn, deadline_ms);
		if (got == TURN_TAKEN)
			got = TURN_WITHOUT_LOCK;
	}
	set_alarm(0);
	progress_end();
	if (got != TURN_TAKEN)
		give_turn(turn);
	return got;
}

// From the waits for the server: the clients behind see that we are
// alive, whether or not the server answers.
void keep_turn(const t_turn *turn, long long now)
{
	show_alive(turn->ticket.fd, now);
}

void end_turn_spinning(const t_turn *turn, long long now)
{
	if (turn->ticket.fd >= 0)
		write_field(turn->ticket.fd, now, offsetof(t_ticket, spun_ms));
}

// The ticket goes while we still hold its lock: the client behind us
// finds it gone when the lock comes to it.
void give_turn(t_turn *turn)
{
	drop_ticket(turn->dir_fd, &turn->ticket);
	if (turn->spent_fd >= 0)
		close(turn->spent_fd);
	if (turn->dir_fd >= 0)
		close(turn->dir_fd);
	turn->spent_fd = -1;
	turn->dir_fd = -1;
}
