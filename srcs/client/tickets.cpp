#include "tickets.h"

#include "clock.h"
#include "process.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The ticket files in the lock directory: a ticket is named
// <server pid>.<number> and holds a t_ticket. Here are their names, the
// listing of the directory, the making of our own ticket and the removal
// of the tickets that killed clients left.
//
// A ticket's name is only ever removed by the process that holds its
// lock: its owner as it leaves, or the client that got the lock after
// the owner was killed. New tickets are numbered above the highest one
// there, so the name of a ticket that somebody still waits on, or holds
// the lock of, is never given to another ticket while that somebody's
// own ticket is there. No check that a locked file is still the one in
// the directory is needed.

namespace {

// The digits of a number in a ticket's name, at most: so many always fit
// in a long long.
constexpr size_t k_number_digits_max = 18;

bool all_digits(const char *s, size_t len)
{
	return len > 0 && len <= k_number_digits_max && strspn(s, "0123456789") == len;
}

bool ticket_name(const char *name)
{
	const char *dot = strchr(name, '.');
	return dot != nullptr && all_digits(name, static_cast<size_t>(dot - name)) &&
	       all_digits(dot + 1, strlen(dot + 1));
}

// The number of a ticket of this server, or -1 for any other name.
long long number_of(const char *name, pid_t server)
{
	// The PID, the dot and the NUL.
	char prefix[k_pid_digits_max + 2];
	size_t n = static_cast<size_t>(
	        snprintf(prefix, sizeof prefix, "%d.", static_cast<int>(server)));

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
void remove_if_server_gone(int dir_fd, const char *name)
{
	long long pid = strtoll(name, nullptr, 10);
	t_process server = {static_cast<pid_t>(pid), -1};

	if (pid > 0 && pid <= INT_MAX && process_gone(&server))
		remove_if_left(dir_fd, name);
}

} // namespace

void name_of(char *buf, size_t size, pid_t server, long long number)
{
	snprintf(buf, size, "%d.%lld", static_cast<int>(server), number);
}

bool read_ticket(int fd, t_ticket *t)
{
	ssize_t n = pread(fd, t, sizeof *t, 0);

	if (n < static_cast<ssize_t>(k_ticket_short))
		return false;
	if (n < static_cast<ssize_t>(offsetof(t_ticket, spun_ms)))
		t->pid = 0;
	if (n < static_cast<ssize_t>(sizeof *t))
		t->spun_ms = 0;
	return true;
}

bool ticket_passed(int fd)
{
	t_ticket t;

	return read_ticket(fd, &t) && t.passed != 0;
}

bool write_field(int fd, long long value, size_t at)
{
	return pwrite(fd, &value, sizeof value, static_cast<off_t>(at)) ==
	       static_cast<ssize_t>(sizeof value);
}

void show_alive(int fd, long long now_ms)
{
	if (fd >= 0)
		write_field(fd, now_ms, offsetof(t_ticket, alive_ms));
}

void drop_ticket(int dir_fd, t_own_ticket *own)
{
	if (own->fd >= 0) {
		unlinkat(dir_fd, own->name, 0);
		close(own->fd);
	}
	own->fd = -1;
}

namespace {

// The next entry, or null at the end and on an error, which errno tells
// apart.
const struct dirent *next_entry(DIR *d)
{
	errno = 0;
	return readdir(d);
}

// Made with its final mode, so that no client ever opens it while it is
// still closed to them: under a umask such as 0277, a ticket made 0400
// and only then given 0600 could not be marked passed, and a client
// behind it that is not root would take the refusal for no ticket. The
// client is single-threaded, so the umask is ours alone in between.
int make_ticket_file(int dir_fd, const char *name)
{
	mode_t umask_was = umask(077);
	int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	int err = errno;

	umask(umask_was);
	errno = err;
	return fd;
}

// A file system with no room for a ticket (no space, no inode, no quota
// left) or that takes no writes keeps no queue: the client goes on
// without a turn, as where the directory cannot be used, and a line
// about its transfer says why.
bool no_room(int err)
{
	return err == ENOSPC || err == EDQUOT || err == EROFS;
}

e_take without_ticket(int dir_fd, t_own_ticket *own)
{
	int err = errno;

	drop_ticket(dir_fd, own);
	errno = err;
	return TAKE_NO_ROOM;
}

} // namespace

e_take take_ticket(int dir_fd, pid_t server, t_own_ticket *own, bool *first)
{
	long long top = 0;
	DIR *d = list(dir_fd);

	*first = true;
	if (!d)
		return TAKE_CANNOT_LIST;
	while (const struct dirent *e = next_entry(d)) {
		if (!ticket_name(e->d_name))
			continue;
		long long n = number_of(e->d_name, server);
		if (n > top)
			top = n;
		if (n >= 0)
			*first = false;
		else
			remove_if_server_gone(dir_fd, e->d_name);
	}
	int err = errno;
	closedir(d);
	errno = err;
	if (err != 0)
		return TAKE_CANNOT_LIST;
	own->number = top + 1;
	name_of(own->name, sizeof own->name, server, own->number);
	own->fd = make_ticket_file(dir_fd, own->name);
	if (own->fd < 0 && no_room(errno))
		return without_ticket(dir_fd, own);
	if (own->fd < 0 || flock(own->fd, LOCK_EX | LOCK_NB) != 0)
		return TAKE_CANNOT_MAKE;
	t_ticket fresh = {now_ms(), 0, getpid(), 0};
	ssize_t n = pwrite(own->fd, &fresh, sizeof fresh, 0);
	if (n == static_cast<ssize_t>(sizeof fresh))
		return TAKE_MADE;
	if (n >= 0)
		errno = ENOSPC; // a short write to a file: the file system is full
	return no_room(errno) ? without_ticket(dir_fd, own) : TAKE_CANNOT_MAKE;
}

// Tickets below ours were all made before ours and can only go, so a
// listing without the directory's lock sees every one that stays.
bool greatest_below(int dir_fd, pid_t server, long long below, long long *found, long long *count)
{
	DIR *d = list(dir_fd);

	*found = -1;
	*count = 0;
	if (!d)
		return false;
	while (const struct dirent *e = next_entry(d)) {
		long long n = number_of(e->d_name, server);
		if (n < 0 || n >= below)
			continue;
		(*count)++;
		if (n > *found)
			*found = n;
	}
	int err = errno;
	closedir(d);
	errno = err;
	return err == 0;
}
