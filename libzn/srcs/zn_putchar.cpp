/*
 * Sends one character to standard output; a failed write goes unreported.
 */
#include "libzn.h"

void zn_putchar(char c)
{
	zn_putchar_fd(c, 1);
}
