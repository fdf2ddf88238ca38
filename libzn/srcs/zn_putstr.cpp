/*
 * Writes a string to standard output, one write per byte.
 */
#include "libzn.h"

void zn_putstr(const char *s)
{
	// A null string prints nothing; the loop below would dereference it.
	if (!s)
		return;
	for (int i = 0; s[i]; i++)
		zn_putchar(s[i]);
}
