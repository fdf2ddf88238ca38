#include "libzn.h"

#include <cstdint>

void zn_putnbr_fd(int n, int fd)
{
	// Widened first, so that the most negative int can be negated.
	int64_t l = n;

	if (l < 0) {
		zn_putchar_fd('-', fd);
		l = -l;
	}
	if (l > 9)
		zn_putnbr_fd(static_cast<int>(l / 10), fd);
	zn_putchar_fd(static_cast<char>('0' + l % 10), fd);
}
