#include "libzn.h"

#include <unistd.h>

void zn_putchar_fd(char c, int fd)
{
	// A failed write loses this byte; there is nobody to tell.
	ssize_t written = write(fd, &c, 1);
	(void)written;
}
