#include "libzn.h"

#include <unistd.h>

void zn_putchar_fd(char c, int fd)
{
	(void)!write(fd, &c, 1);
}
