#include "output.h"

#include "libzn.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

int g_errno; // of the write that failed, or 0

} // namespace

// One write per byte, through libzn, whose result is examined: a byte
// counts as written only when write says so. A full non-blocking output
// is waited for. Any other failure is kept in g_errno, and from then
// on the server serves nobody (ownership.cpp); main reports it and exits.
bool put_byte(char c)
{
	for (;;) {
		ssize_t n = zn_writechar_fd(c, 1);
		if (n == 1)
			return true;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = {1, POLLOUT, 0};
			poll(&p, 1, -1);
			continue;
		}
		g_errno = n < 0 ? errno : EIO;
		return false;
	}
}

bool put_pid_line()
{
	char digits[k_zn_nbr_max];
	char *end = zn_putnbr_buf(getpid(), digits);

	for (char *at = digits; at < end; at++)
		if (!put_byte(*at))
			return false;
	return put_byte('\n');
}

int output_errno()
{
	return g_errno;
}
