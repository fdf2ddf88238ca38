#include "protocol.h"
#include "server.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

// main sleeps in pause until a signal comes, and none may come any more:
// the tick, made periodic, wakes it to report and exit.
void stop_serving(int err)
{
	g_server.write_errno = err;
	arm_tick(1, 1);
}

} // namespace

// One write per byte, whose result is examined: a byte counts as written
// only when write says so. A full non-blocking output is waited for. Any
// other failure is kept in write_errno, and from then on the server
// serves nobody (see take_bit); main reports it and exits.
bool put_byte(char c)
{
	for (;;) {
		ssize_t n = write(1, &c, 1);
		if (n == 1)
			return true;
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = {1, POLLOUT, 0};
			poll(&p, 1, -1);
			continue;
		}
		stop_serving(n < 0 ? errno : EIO);
		return false;
	}
}

// Writes and clears the character once seven bits have arrived; true
// unless the write failed.
bool send_char()
{
	if (g_server.count_bits != k_bits_per_char)
		return true;
	char c = g_server.character;
	g_server.count_bits = 0;
	g_server.character = 0;
	return put_byte(c);
}
