/*
 * Writes one byte and, unlike zn_putchar_fd, lets the caller see a failure.
 */
#include "libzn.h"

#include <unistd.h>

ssize_t zn_writechar_fd(char c, int fd)
{
	return write(fd, &c, 1);
}
