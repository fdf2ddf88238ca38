/*
 * Writes a string to fd bytewise, without its NUL; null writes nothing.
 */
#include "libzn.h"

void zn_putstr_fd(const char *s, int fd)
{
	if (!s)
		return;
	for (int i = 0; s[i]; i++)
		zn_putchar_fd(s[i], fd);
}
