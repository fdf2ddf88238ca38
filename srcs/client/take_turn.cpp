#include "bounds.h"
#include "client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Clients of one server take turns: each holds an advisory lock on a file
// named after the server's PID for the whole of its message. The kernel
// drops the lock however the client ends. The file lives in a directory
// that only this user can write, so no other user can take the lock or
// plant a link in its place. When no lock can be had the client goes on
// without one; the server still serves one sender at a time.

namespace {

// A directory of our own: not a symbolic link, owned by us, mode 0700.
int open_private_dir(const char *path)
{
	struct stat st;
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	if (fd < 0)
		return -1;
	if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & 07777) != 0700) {
		close(fd);
		return -1;
	}
	return fd;
}

int open_lock_dir()
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (runtime && runtime[0] == '/') {
		int fd = open_private_dir(runtime);
		if (fd >= 0)
			return fd;
	}
	const char *tmp = getenv("TMPDIR");
	if (!tmp || tmp[0] != '/')
		tmp = "/tmp";
	char path[4096];
	int n = snprintf(path, sizeof path, "%s/zn-%u", tmp, static_cast<unsigned>(geteuid()));
	if (n < 0 || static_cast<size_t>(n) >= sizeof path)
		return -1;
	if (mkdir(path, 0700) != 0 && errno != EEXIST)
		return -1;
	return open_private_dir(path);
}

// The client before us removes the file as it leaves; a lock on a file
// that is no longer in the directory guards nothing.
bool still_linked(const t_turn *turn)
{
	struct stat held;
	struct stat named;

	return fstat(turn->fd, &held) == 0 &&
	       fstatat(turn->dir_fd, turn->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
	       held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void close_fds(t_turn *turn)
{
	if (turn->fd >= 0)
		close(turn->fd);
	if (turn->dir_fd >= 0)
		close(turn->dir_fd);
	turn->fd = -1;
	turn->dir_fd = -1;
}

} // namespace

e_turn take_turn(t_turn *turn, const t_watch *watch, long long deadline_ms)
{
	turn->fd = -1;
	snprintf(turn->name, sizeof turn->name, "server-%d.lock", watch->pid);
	turn->dir_fd = open_lock_dir();
	if (turn->dir_fd < 0)
		return TURN_WITHOUT_LOCK;
	for (;;) {
		turn->fd = openat(turn->dir_fd, turn->name,
		                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (turn->fd < 0)
			break;
		while (flock(turn->fd, LOCK_EX | LOCK_NB) != 0) {
			if (errno != EWOULDBLOCK && errno != EINTR) {
				close_fds(turn);
				return TURN_WITHOUT_LOCK;
			}
			if (now_ms() >= deadline_ms) {
				close_fds(turn);
				return TURN_BUSY;
			}
			if (server_gone(watch, k_turn_poll_ms)) {
				close_fds(turn);
				return TURN_SERVER_GONE;
			}
		}
		if (still_linked(turn))
			return TURN_TAKEN;
		close(turn->fd);
		turn->fd = -1;
	}
	close_fds(turn);
	return TURN_WITHOUT_LOCK;
}

// The file goes while we still hold the lock: a client that opened it and
// waits finds it unlinked once it gets the lock, and opens a new one.
void give_turn(t_turn *turn)
{
	if (turn->fd >= 0)
		unlinkat(turn->dir_fd, turn->name, 0);
	close_fds(turn);
}
