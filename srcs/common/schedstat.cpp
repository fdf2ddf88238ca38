/*
 * Opens a process's schedstat in /proc and parses its first two numbers from a descriptor that can
 * be read repeatedly.
 */
#include "schedstat.h"

#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t k_path_max = sizeof "/proc//schedstat" + k_pid_digits_max;
// Three numbers of up to 20 digits, their spaces and the newline.
constexpr size_t k_line_max = 3 * 21 + 1;

} // namespace

int schedstat_open(pid_t pid)
{
	char path[k_path_max];

	if (pid == 0)
		snprintf(path, sizeof path, "/proc/self/schedstat");
	else
		snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
	return open(path, O_RDONLY | O_CLOEXEC);
}

bool schedstat_read(int fd, long long *ran_ns, long long *waited_ns)
{
	char buf[k_line_max + 1];
	// Offset 0 makes each call start at the first number again; a failed open's -1 ends in false,
	// with both outputs untouched.
	ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;

	if (n <= 0)
		return false;
	buf[n] = 0;
	char *at = buf;
	*ran_ns = strtoll(at, &at, 10);
	*waited_ns = strtoll(at, &at, 10);
	return true;
}
