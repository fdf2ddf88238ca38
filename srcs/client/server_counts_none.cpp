#include "server_counts.h"

// Without /proc nothing of the server's run can be read.

bool server_counts(long long *ran_ns, long long *waited_ns)
{
	*ran_ns = 0;
	*waited_ns = 0;
	return false;
}
