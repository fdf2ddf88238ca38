#include "client.h"
#include "zn_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// A process's status, as /proc shows it: its user IDs, its capabilities
// and what it does with each signal. Without /proc nothing can be read.

int read_status(int pid, t_status *st)
{
	st->len = 0;
	st->text[0] = 0;
#if !ZN_HAVE_PROC
	(void)pid;
	return ENOSYS;
#else
	char path[48];

	snprintf(path, sizeof path, "/proc/%d/status", pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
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
#endif
}

// The index-th number after "name:" on its line, in base 10 or 16 (the
// masks); false when the line is not there.
bool status_field(const t_status *st, const char *name, int index, int base,
                  unsigned long long *value)
{
	char key[32];
	snprintf(key, sizeof key, "\n%s:", name);
	const char *at = strstr(st->text, key);
	if (!at)
		return false;
	const char *p = at + strlen(key);
	for (int i = 0;; i++) {
		char *end = nullptr;
		errno = 0;
		unsigned long long v = strtoull(p, &end, base);
		if (end == p || errno != 0)
			return false;
		if (i == index) {
			*value = v;
			return true;
		}
		p = end;
	}
}

bool status_has_signal(const t_status *st, const char *name, int sig)
{
	unsigned long long mask = 0;

	return status_field(st, name, 0, 16, &mask) && (mask & (1ULL << (sig - 1))) != 0;
}
