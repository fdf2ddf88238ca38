#include "queue_dir.h"

#include "tmp_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the clients of one user meet: ZN_TMP_DIR/zn-<uid>, one place
// whatever the login state. It depends only on the user, never on the
// environment or on whether a login session exists, so that every client
// of a user (from any session, cron job or service) meets every other;
// a run directory such as /run/user/<uid> comes and goes with logins,
// and clients on both sides of that change would never take turns.

namespace {

const char *tmp_root()
{
#ifdef ZN_TMP_DIR_ENV
	const char *root = getenv(ZN_TMP_DIR_ENV);
	if (root != nullptr && root[0] != '\0')
		return root;
#endif
	return ZN_TMP_DIR;
}

void choose_dir(char *dir, size_t size)
{
	snprintf(dir, size, "%s/zn-%u", tmp_root(), static_cast<unsigned>(geteuid()));
}

// Failures of the client itself, not of the place: it cannot see the
// queue, and has no turn.
bool own_failure(int err)
{
	return err == EMFILE || err == ENFILE || err == ENOMEM;
}

// Only a directory that is not a link and that we own is used: nobody
// else can then take a ticket, remove one or plant a link in its place.
// Null when it is one, or why it is not.
const char *why_unusable(const struct stat *st)
{
	if (S_ISLNK(st->st_mode))
		return "is a symbolic link";
	if (!S_ISDIR(st->st_mode))
		return "is not a directory";
	if (st->st_uid != geteuid())
		return "belongs to another user";
	return nullptr;
}

} // namespace

// A directory of ours with another mode (made under a umask of 0277, or
// of 0777, which leaves it no bit at all) is given 0700 back before it is
// opened: without its owner's read bit the open would fail. The link is
// not followed, so that only the directory looked at is changed; where
// the system cannot do that, the open's descriptor mends what it can.
int open_queue_dir(char *dir, size_t size, const char **why_none)
{
	struct stat st;

	*why_none = nullptr;
	choose_dir(dir, size);
	if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
		*why_none = "cannot be made";
		return -1;
	}
	if (lstat(dir, &st) != 0) {
		*why_none = "cannot be opened";
		return -1;
	}
	*why_none = why_unusable(&st);
	if (*why_none)
		return -1;
	if ((st.st_mode & 07777) != 0700)
		fchmodat(AT_FDCWD, dir, 0700, AT_SYMLINK_NOFOLLOW);
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 && own_failure(errno))
		return -1;
	if (fd < 0) {
		const char *why = lstat(dir, &st) == 0 ? why_unusable(&st) : nullptr;
		*why_none = why ? why : "cannot be opened";
		return -1;
	}
	// What was opened may not be what was looked at.
	if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
		*why_none = "belongs to another user";
		close(fd);
		return -1;
	}
	if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
		*why_none = "has a mode that cannot be set to 0700";
		close(fd);
		return -1;
	}
	return fd;
}
