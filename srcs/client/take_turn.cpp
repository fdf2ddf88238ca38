#include "bounds.h"
#include "client.h"
#include "zn_config.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Clients of one server take turns in order of arrival. Each takes a
// ticket: a file named <server pid>.<number> in the lock directory,
// numbered one above every ticket of that server already there, and made
// under a lock on the directory itself, so that two arrivals are always
// ordered. It holds a lock on its ticket until it leaves, and waits for
// its turn with a blocking lock on the ticket before its own: the kernel
// wakes it the moment that client is done, gives up or dies. A timer
// interrupts the wait now and then, to look at the bounds and at the
// ticket ahead.
//
// A ticket's name is only ever removed by the process that holds its
// lock: its owner as it leaves, or the client that got the lock after
// the owner was killed. New tickets are numbered above the highest one
// there, so the name of a ticket that somebody still waits on, or holds
// the lock of, is never given to another ticket while that somebody's
// own ticket is there. No check that a locked file is still the one in
// the directory is needed.
//
// A client that is stopped keeps its lock but not its turn: every client
// writes the time into its ticket while it waits, and while it sends and
// acknowledgements come; one whose time is older than k_pass_after_ms is
// passed by the client behind it, which marks it so.

namespace {

struct s_ticket {
	long long alive_ms; // the monotonic clock, which every process shares
	long long passed;   // the clients behind it have gone ahead
};

enum e_step { STEP_RESCAN, STEP_PASSED_IT, STEP_END };

void name_of(char *buf, size_t size, int server, long long number)
{
	snprintf(buf, size, "%d.%lld", server, number);
}

bool all_digits(const char *s, size_t len)
{
	return len > 0 && len <= 18 && strspn(s, "0123456789") == len;
}

bool ticket_name(const char *name)
{
	const char *dot = strchr(name, '.');
	return dot != nullptr && all_digits(name, static_cast<size_t>(dot - name)) &&
	       all_digits(dot + 1, strlen(dot + 1));
}

// The number of a ticket of this server, or -1 for any other name.
long long number_of(const char *name, int server)
{
	char prefix[16];
	size_t n = static_cast<size_t>(snprintf(prefix, sizeof prefix, "%d.", server));

	if (!ticket_name(name) || strncmp(name, prefix, n) != 0)
		return -1;
	return strtoll(name + n, nullptr, 10);
}

DIR *list(int dir_fd)
{
	int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;

	if (!d && fd >= 0)
		close(fd);
	return d;
}

bool read_ticket(int fd, s_ticket *t)
{
	return pread(fd, t, sizeof *t, 0) == static_cast<ssize_t>(sizeof *t);
}

bool write_field(int fd, long long value, size_t at)
{
	return pwrite(fd, &value, sizeof value, static_cast<off_t>(at)) ==
	       static_cast<ssize_t>(sizeof value);
}

e_turn within_bounds(const t_watch *watch, long long deadline_ms)
{
	if (now_ms() >= deadline_ms)
		return TURN_BUSY;
	if (server_gone(watch, 0))
		return TURN_SERVER_GONE;
	return TURN_TAKEN;
}

// The directory's lock is held for a few system calls only, so a client
// that cannot have it for k_pass_after_ms is kept out by one that was
// stopped in between: it then goes on without the lock
// (TURN_WITHOUT_LOCK), as it does on an error.
e_turn lock_dir(const t_turn *turn, const t_watch *watch, long long deadline_ms)
{
	long long stuck_ms = now_ms() + k_pass_after_ms;

	while (flock(turn->dir_fd, LOCK_EX) != 0) {
		if (errno != EINTR || now_ms() >= stuck_ms)
			return TURN_WITHOUT_LOCK;
		e_turn now = within_bounds(watch, deadline_ms);
		if (now != TURN_TAKEN)
			return now;
	}
	return TURN_TAKEN;
}

bool out_of_bounds(e_turn got)
{
	return got == TURN_BUSY || got == TURN_SERVER_GONE;
}

void unlock_dir(const t_turn *turn)
{
	flock(turn->dir_fd, LOCK_UN);
}

// Under the directory's lock every live client's ticket is locked, so one
// that nobody holds was left by a killed client. O_NONBLOCK: a FIFO in
// its place must not hang us.
void remove_if_left(int dir_fd, const char *name)
{
	int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);

	if (fd < 0)
		return;
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		unlinkat(dir_fd, name, 0);
	close(fd);
}

// A ticket of a server that has ended, unless its client is still there.
// A killed client's ticket of a live server is removed by the next client
// of that server, which finds the lock free. Whether the server has ended
// only saves opening every ticket: a ticket somebody holds always stays.
// /proc, where there is one, rather than kill(pid, 0), so that the
// client's only kill calls are its bits and its looks at its own server.
void remove_if_server_gone(int dir_fd, const char *name)
{
#if ZN_HAVE_PROC
	char proc[32];
	struct stat st;

	snprintf(proc, sizeof proc, "/proc/%.*s", static_cast<int>(strcspn(name, ".")), name);
	if (stat(proc, &st) != 0 && errno == ENOENT)
		remove_if_left(dir_fd, name);
#else
	long server = strtol(name, nullptr, 10);
	if (server > 0 && server <= INT_MAX && kill(static_cast<pid_t>(server), 0) != 0 &&
	    errno == ESRCH)
		remove_if_left(dir_fd, name);
#endif
}

// Under the directory's lock. *first tells whether there is no other
// ticket of this server: the turn is then ours at once.
bool take_ticket(t_turn *turn, int server, bool *first)
{
	long long top = 0;
	DIR *d = list(turn->dir_fd);

	*first = true;
	if (!d)
		return false;
	while (const struct dirent *e = readdir(d)) {
		if (!ticket_name(e->d_name))
			continue;
		long long n = number_of(e->d_name, server);
		if (n > top)
			top = n;
		if (n >= 0)
			*first = false;
		else
			remove_if_server_gone(turn->dir_fd, e->d_name);
	}
	closedir(d);
	turn->number = top + 1;
	name_of(turn->name, sizeof turn->name, server, turn->number);
	turn->fd = openat(turn->dir_fd, turn->name,
	                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (turn->fd < 0)
		return false;
	s_ticket fresh = {now_ms(), 0};
	// fchmod: under a umask such as 0277 the file would not be writable
	// by the clients that mark it passed.
	return fchmod(turn->fd, 0600) == 0 && flock(turn->fd, LOCK_EX | LOCK_NB) == 0 &&
	       pwrite(turn->fd, &fresh, sizeof fresh, 0) == static_cast<ssize_t>(sizeof fresh);
}

// Tickets below ours were all made before ours and can only go, so a
// listing without the directory's lock sees every one that stays.
long long greatest_below(const t_turn *turn, int server, long long below)
{
	long long best = -1;
	DIR *d = list(turn->dir_fd);

	if (!d)
		return -1;
	while (const struct dirent *e = readdir(d)) {
		long long n = number_of(e->d_name, server);
		if (n < below && n > best)
			best = n;
	}
	closedir(d);
	return best;
}

// Under the directory's lock, so that the client ahead cannot begin its
// turn just as it is passed: either it began and its time is new, or it
// finds the mark when it tries.
bool pass(const t_turn *turn, int fd, long long seen, const t_watch *watch, long long deadline_ms)
{
	s_ticket t;
	bool passed = false;

	if (out_of_bounds(lock_dir(turn, watch, deadline_ms)))
		return false;
	if (read_ticket(fd, &t) && t.alive_ms == seen)
		passed = write_field(fd, 1, offsetof(s_ticket, passed));
	unlock_dir(turn);
	return passed;
}

bool was_passed(const t_turn *turn)
{
	s_ticket own;

	return read_ticket(turn->fd, &own) && own.passed != 0;
}

// A time read twice, a tick apart, and old: one read alone could meet the
// client ahead in the middle of writing it.
bool stale(const s_ticket *t, long long seen, long long now)
{
	return t->alive_ms == seen && now - t->alive_ms >= k_pass_after_ms;
}

// Waits for the ticket numbered ahead. A name that is no ticket (a link,
// a file too short) is passed at once.
e_step wait_behind(const t_turn *turn, long long ahead, const t_watch *watch, long long deadline_ms,
                   e_turn *end)
{
	char name[sizeof turn->name];
	s_ticket t;

	name_of(name, sizeof name, watch->pid, ahead);
	int fd = openat(turn->dir_fd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return errno == ENOENT ? STEP_RESCAN : STEP_PASSED_IT;
	if (!read_ticket(fd, &t) || t.passed) {
		close(fd);
		return STEP_PASSED_IT;
	}
	long long seen = t.alive_ms;
	for (;;) {
		if (flock(fd, LOCK_EX) == 0) {
			// Done, given up or killed: only a killed client's
			// ticket is still there.
			unlinkat(turn->dir_fd, name, 0);
			close(fd);
			return STEP_RESCAN;
		}
		if (errno != EINTR)
			break;
		*end = within_bounds(watch, deadline_ms);
		if (*end == TURN_TAKEN && was_passed(turn))
			*end = TURN_PASSED;
		if (*end != TURN_TAKEN) {
			close(fd);
			return STEP_END;
		}
		long long now = now_ms();
		write_field(turn->fd, now, offsetof(s_ticket, alive_ms));
		if (!read_ticket(fd, &t) || t.passed ||
		    (stale(&t, seen, now) && pass(turn, fd, seen, watch, deadline_ms)))
			break;
		seen = t.alive_ms;
	}
	close(fd);
	return STEP_PASSED_IT;
}

e_turn begin_turn(const t_turn *turn, const t_watch *watch, long long deadline_ms)
{
	e_turn got = lock_dir(turn, watch, deadline_ms);

	if (out_of_bounds(got))
		return got;
	got = TURN_TAKEN;
	if (was_passed(turn))
		got = TURN_PASSED;
	else
		write_field(turn->fd, now_ms(), offsetof(s_ticket, alive_ms));
	unlock_dir(turn);
	return got;
}

// Whether the server has a SIGUSR1 or SIGUSR2 that it has not taken yet,
// from its status in /proc; false when that cannot be read, or there is
// no /proc.
bool bit_pending(int server)
{
#if !ZN_HAVE_PROC
	(void)server;
	return false;
#else
	char path[48];
	char buf[8192]; // the status lines before SigPnd grow only with Groups

	snprintf(path, sizeof path, "/proc/%d/status", server);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = 0;
	unsigned long long mask = (1ULL << (SIGUSR1 - 1)) | (1ULL << (SIGUSR2 - 1));
	static const char *const fields[] = {"\nSigPnd:", "\nShdPnd:"};
	for (const char *field : fields) {
		const char *at = strstr(buf, field);
		if (at && (strtoull(at + strlen(field), nullptr, 16) & mask) != 0)
			return true;
	}
	return false;
#endif
}

// A client ahead that was killed or gave up may have left a bit that the
// server has not taken yet; our first bit, if the same signal, would
// merge with it and be lost. So the first bit waits until the server has
// none pending.
e_turn wait_for_quiet(const t_watch *watch, long long deadline_ms)
{
	while (bit_pending(watch->pid)) {
		if (server_gone(watch, 1))
			return TURN_SERVER_GONE;
		if (now_ms() >= deadline_ms)
			return TURN_BUSY;
	}
	return TURN_TAKEN;
}

e_turn queue(t_turn *turn, const t_watch *watch, long long deadline_ms)
{
	e_turn got = lock_dir(turn, watch, deadline_ms);

	if (got == TURN_WITHOUT_LOCK)
		turn->why_none = "stays locked by another client";
	if (got != TURN_TAKEN)
		return got;
	bool first;
	bool ticket = take_ticket(turn, watch->pid, &first);
	unlock_dir(turn);
	if (!ticket) {
		turn->why_none = "holds no ticket";
		return TURN_WITHOUT_LOCK;
	}
	if (first)
		return wait_for_quiet(watch, deadline_ms);
	long long below = turn->number;
	for (;;) {
		long long ahead = greatest_below(turn, watch->pid, below);
		if (ahead < 0) {
			got = begin_turn(turn, watch, deadline_ms);
			return got == TURN_TAKEN ? wait_for_quiet(watch, deadline_ms) : got;
		}
		e_step step = wait_behind(turn, ahead, watch, deadline_ms, &got);
		if (step == STEP_END)
			return got;
		if (step == STEP_PASSED_IT)
			below = ahead;
	}
}

} // namespace

// Whatever it returns, a client that does not hold its turn holds no
// ticket.
e_turn take_turn(t_turn *turn, const t_watch *watch, long long deadline_ms)
{
	turn->fd = -1;
	turn->number = 0;
	turn->name[0] = 0;
	turn->why_none = nullptr;
	turn->dir_fd = open_lock_dir(turn);
	if (turn->dir_fd < 0)
		return TURN_WITHOUT_LOCK;
	catch_alarm();
	set_alarm(k_alive_check_ms);
	e_turn got = queue(turn, watch, deadline_ms);
	set_alarm(0);
	if (got != TURN_TAKEN)
		give_turn(turn);
	return got;
}

// From main's loop, while acknowledgements come.
void keep_turn(const t_turn *turn, long long now)
{
	if (turn->fd >= 0)
		write_field(turn->fd, now, offsetof(s_ticket, alive_ms));
}

// The ticket goes while we still hold its lock: the client behind us
// finds it gone when the lock comes to it.
void give_turn(t_turn *turn)
{
	if (turn->fd >= 0) {
		unlinkat(turn->dir_fd, turn->name, 0);
		close(turn->fd);
	}
	if (turn->dir_fd >= 0)
		close(turn->dir_fd);
	turn->fd = -1;
	turn->dir_fd = -1;
}
