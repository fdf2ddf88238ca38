#include "ancestors.h"

// Without /proc no ancestor but the parent (getppid) can be told.

bool proc_ancestor(pid_t shown)
{
	(void)shown;
	return false;
}
