#include "client.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the clients of one user meet. The place depends only on the user
// and never on the environment, so that every client of a user meets
// every other: ZN_RUN_USER_DIR/<uid>/zn when ZN_RUN_USER_DIR/<uid> (made
// by the system at login) is a directory of ours with mode 0700, else
// ZN_TMP_DIR/zn-<uid>. The tests build a client with both roots in the
// build tree.
#ifndef ZN_RUN_USER_DIR
#define ZN_RUN_USER_DIR "/run/user"
#endif
#ifndef ZN_TMP_DIR
#define ZN_TMP_DIR "/tmp"
#endif

namespace {

bool private_dir(const char *path)
{
	struct stat st;

	return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
	       (st.st_mode & 07777) == 0700;
}

void choose_dir(t_turn *turn)
{
	unsigned uid = geteuid();

	snprintf(turn->dir, sizeof turn->dir, "%s/%u", ZN_RUN_USER_DIR, uid);
	if (private_dir(turn->dir))
		snprintf(turn->dir, sizeof turn->dir, "%s/%u/zn", ZN_RUN_USER_DIR, uid);
	else
		snprintf(turn->dir, sizeof turn->dir, "%s/zn-%u", ZN_TMP_DIR, uid);
}

const char *why_unusable(const char *path)
{
	struct stat st;

	if (lstat(path, &st) != 0)
		return "cannot be opened";
	if (S_ISLNK(st.st_mode))
		return "is a symbolic link";
	if (!S_ISDIR(st.st_mode))
		return "is not a directory";
	return "cannot be opened";
}

} // namespace

// Only a directory that is not a link and that we own is used: nobody
// else can then take a ticket, remove one or plant a link in its place.
// One made under another umask is given its mode back.
int open_lock_dir(t_turn *turn)
{
	struct stat st;

	choose_dir(turn);
	if (mkdir(turn->dir, 0700) != 0 && errno != EEXIST) {
		turn->why_none = "cannot be made";
		return -1;
	}
	int fd = open(turn->dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		turn->why_none = why_unusable(turn->dir);
		return -1;
	}
	if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
		turn->why_none = "belongs to another user";
		close(fd);
		return -1;
	}
	if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
		turn->why_none = "has a mode that cannot be set to 0700";
		close(fd);
		return -1;
	}
	return fd;
}
