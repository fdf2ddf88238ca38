#include "server_counts.h"

// Without /proc nothing of the server's run can be read.

bool server_counts(long long *ran_ns, long long *waited_ns)
{
	(void)ran_ns;
	(void)waited_ns;
	return false;
}
