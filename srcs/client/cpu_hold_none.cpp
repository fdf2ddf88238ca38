#include "cpu_hold.h"

// Without a way to hold a CPU the client stays where the scheduler puts
// it.

void prepare_cpu_hold()
{
}

void hold_cpu(long long now, long long ahead_spun_ms)
{
	(void)now;
	(void)ahead_spun_ms;
}

void check_cpu(long long now)
{
	(void)now;
}

bool spinning()
{
	return false;
}
