/*
 * Prints a number and a newline on standard output, unbuffered.
 */
#include "libzn.h"

void zn_putnbrendl(int n)
{
	zn_putnbrendl_fd(n, 1);
}
