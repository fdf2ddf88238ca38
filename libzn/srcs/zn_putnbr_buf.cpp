#include "libzn.h"

char *zn_putnbr_buf(long n, char *buf)
{
	char digits[k_zn_nbr_max - 1];
	int len = 0;
	// Negated as unsigned, so that the most negative long keeps its digits.
	unsigned long u =
	        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);

	if (n < 0)
		*buf++ = '-';
	do {
		digits[len++] = static_cast<char>('0' + u % 10);
		u /= 10;
	} while (u != 0);
	while (len > 0)
		*buf++ = digits[--len];
	return buf;
}
