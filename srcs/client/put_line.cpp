#include "client.h"

// Lines built in a buffer and written with one write(2), so that a line
// is never cut by another in the middle, not even by a signal handler's.

char *put_text(char *at, const char *s)
{
	while (*s)
		*at++ = *s++;
	return at;
}

char *put_number(char *at, long n)
{
	char digits[24];
	int len = 0;
	unsigned long u =
	        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);

	if (n < 0)
		*at++ = '-';
	do {
		digits[len++] = static_cast<char>('0' + u % 10);
		u /= 10;
	} while (u != 0);
	while (len > 0)
		*at++ = digits[--len];
	return at;
}
