/*
 * Writes a number, then a newline, one byte per write: -42 takes four.
 */
#include "libzn.h"

void zn_putnbrendl_fd(int n, int fd)
{
	zn_putnbr_fd(n, fd);
	zn_putchar_fd('\n', fd);
}
