#include "shells.h"

// Without /proc nothing tells what another process runs: no name.

const char *shell_of(pid_t shown, char *name, size_t size)
{
	(void)shown;
	if (size > 0)
		name[0] = 0;
	return nullptr;
}
