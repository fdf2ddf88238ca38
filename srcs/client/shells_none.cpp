#include "shells.h"

// Without /proc nothing tells what another process runs.

const char *shell_of(pid_t shown, char *name, size_t size)
{
	(void)shown;
	(void)name;
	(void)size;
	return nullptr;
}
