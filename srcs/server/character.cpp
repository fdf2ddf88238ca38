#include "protocol.h"
#include "server.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// The character in progress: its bits as they come, and its write once
// the seventh has come.

void init_message()
{
	g_server.count_bits = 0;
	g_server.character = 0;
}

void record_bit(int bit)
{
	if (bit)
		g_server.character = static_cast<char>(
		        g_server.character ^ (1 << (k_bits_per_char - 1 - g_server.count_bits)));
	g_server.count_bits++;
}

bool send_char()
{
	char c = g_server.character;

	init_message();
	return put_byte(c);
}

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
		g_server.write_errno = n < 0 ? errno : EIO;
		return false;
	}
}
