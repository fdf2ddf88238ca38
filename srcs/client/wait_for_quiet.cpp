#include "client.h"
#include "zn_config.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The wait for a quiet server before the first bit. A client ahead that
// was killed or gave up may have left a bit that the server has not taken
// yet; our first bit, if the same signal, would merge with it and be
// lost. So the first bit waits until the server has none pending.

namespace {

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

} // namespace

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
