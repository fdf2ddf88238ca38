#include "proc_status.h"

#include "proc_pid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

int read_status(pid_t pid, t_status *st)
{
	st->len = 0;
	st->text[0] = 0;
	st->path[0] = 0;
	if (pid <= 0)
		return ENOSYS; // /proc shows it under no PID: nothing can be read
	snprintf(st->path, sizeof st->path, "/proc/%d/status", static_cast<int>(pid));
	int fd = open(st->path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	ssize_t n;
	while ((n = read(fd, st->text + st->len, sizeof st->text - 1 - st->len)) > 0)
		st->len += static_cast<size_t>(n);
	int err = n < 0 ? errno : 0;
	close(fd);
	st->text[st->len] = 0;
	if (err == 0 && st->len == 0)
		err = ESRCH; // a process that has ended shows nothing
	return err;
}

bool read_proc_entry(pid_t pid, const char *entry, char *text, size_t size)
{
	char path[k_entry_path_max];

	if (pid <= 0)
		return false;
	snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), entry);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n = read(fd, text, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = 0;
	text[strcspn(text, "\n")] = 0;
	return true;
}

namespace {

// Where in the kernel the process sleeps (/proc/PID/wchan): "0" while it
// runs, or where the kernel does not say; false when it cannot be read.
bool read_wchan(pid_t pid, char *where, size_t size)
{
	return read_proc_entry(pid, "wchan", where, size);
}

// The name of a kernel function.
constexpr size_t k_wchan_max = 256;

} // namespace

bool masks_are_its_own(pid_t pid)
{
	char where[k_wchan_max];

	return read_wchan(pid, where, sizeof where) && strcmp(where, "0") != 0 &&
	       strstr(where, "sigtimedwait") == nullptr;
}

bool sleeps_taking_signals(pid_t pid)
{
	char where[k_wchan_max];

	return read_wchan(pid, where, sizeof where) && strstr(where, "sigtimedwait") != nullptr;
}

bool sleeps_elsewhere(pid_t pid)
{
	char where[k_wchan_max];

	return !read_wchan(pid, where, sizeof where) ||
	       (strcmp(where, "0") != 0 && strstr(where, "sigtimedwait") == nullptr);
}

namespace {

// "/proc/", the PID, "/fdinfo/", a descriptor of up to ten digits, and
// the NUL.
constexpr size_t k_fd_path_max = 6 + k_pid_digits_max + 8 + 10 + 1;

// What a pidfd's fdinfo says of its process: 1 ended, 0 not, -1 no
// telling; -2 for a descriptor that is no pidfd.
int pidfd_ended(pid_t pid, const char *fd)
{
	char path[k_fd_path_max];
	char link[64];

	snprintf(path, sizeof path, "/proc/%d/fd/%.10s", static_cast<int>(pid), fd);
	ssize_t n = readlink(path, link, sizeof link - 1);
	if (n <= 0)
		return -2;
	link[n] = 0;
	if (strstr(link, "pidfd") == nullptr)
		return -2;
	snprintf(path, sizeof path, "/proc/%d/fdinfo/%.10s", static_cast<int>(pid), fd);
	long shown = fdinfo_pid(path); // -2 also before Linux 5.10
	return shown == -2 ? -1 : shown == -1 ? 1 : 0;
}

} // namespace

int holds_ended_process(pid_t pid)
{
	char path[k_fd_path_max];

	if (pid <= 0)
		return -1;
	snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
	DIR *d = opendir(path);
	if (d == nullptr)
		return -1;
	int found = 0;
	while (const struct dirent *e = readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		int ended = pidfd_ended(pid, e->d_name);
		if (ended == 1) {
			found = 1;
			break;
		}
		if (ended == -1)
			found = -1;
	}
	closedir(d);
	return found;
}
