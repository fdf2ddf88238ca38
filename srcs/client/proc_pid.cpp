#include "proc_pid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The "Pid:" line of our own descriptor fd.
long own_fdinfo_pid(int fd)
{
	// "/proc/self/fdinfo/", a descriptor of up to ten digits, and the NUL.
	char path[18 + 10 + 1];

	snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
	return fdinfo_pid(path);
}

// Whether this /proc numbers processes as our own namespace does: it
// shows us under our own PID.
bool proc_is_ours()
{
	char link[k_pid_digits_max + 1];
	ssize_t n = readlink("/proc/self", link, sizeof link - 1);

	if (n <= 0)
		return false;
	link[n] = 0;
	return strtol(link, nullptr, 10) == static_cast<long>(getpid());
}

} // namespace

long fdinfo_pid(const char *path)
{
	char text[512];
	int info = open(path, O_RDONLY | O_CLOEXEC);

	if (info < 0)
		return -2;
	ssize_t n = read(info, text, sizeof text - 1);
	close(info);
	if (n <= 0)
		return -2;
	text[n] = 0;
	const char *at = strstr(text, "\nPid:");
	return at ? strtol(at + 5, nullptr, 10) : -2;
}

pid_t proc_pid(const t_process *p)
{
	if (p->pid <= 0)
		return 0;
	long shown = p->fd >= 0 ? own_fdinfo_pid(p->fd) : -2;
	if (shown != -2)
		return shown > 0 ? static_cast<pid_t>(shown) : 0;
	return proc_is_ours() ? p->pid : 0;
}
