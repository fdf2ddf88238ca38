#include "last_cpu.h"

#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int last_cpu_open(pid_t pid)
{
	char path[sizeof "/proc//stat" + k_pid_digits_max];

	snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
	return open(path, O_RDONLY | O_CLOEXEC);
}

int last_cpu_read(int fd, char *state)
{
	// The fields of stat after the name in parentheses, which may hold
	// spaces: the state is the 3rd, the last CPU the 39th.
	constexpr int k_state_field = 3;
	constexpr int k_cpu_field = 39;
	// The start of stat up to the last CPU: the PID, the name (16 bytes)
	// in parentheses, and 37 fields of up to 20 digits, each after its
	// space.
	char buf[k_pid_digits_max + 1 + 18 + 37 * size_t{21} + 1];

	ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;
	if (n <= 0)
		return -1;
	buf[n] = 0;
	const char *at = strrchr(buf, ')');
	if (state != nullptr)
		*state = at && at[1] == ' ' ? at[2] : '?';
	for (int field = k_state_field; at && field <= k_cpu_field; field++)
		at = strchr(at + 1, ' ');
	return at ? static_cast<int>(strtol(at + 1, nullptr, 10)) : -1;
}
