#include "client.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// zn_atoi keeps only the low 32 bits of what it reads, so 4294967297
// would become PID 1. It reads exactly as strtol does, so strtol tells
// the number as written, and only 1 to INT_MAX is a PID.
bool pid_in_range(const char *s)
{
	errno = 0;
	long value = strtol(s, nullptr, 10);
	return errno != ERANGE && value >= 1 && value <= INT_MAX;
}

// Only seven bits of a byte travel: a byte with bit 7 set would arrive
// altered, and 0x80 as a zero byte that splits the message in two.
long first_high_byte(const char *s)
{
	for (long i = 0; s[i]; i++)
		if (static_cast<unsigned char>(s[i]) & 0x80)
			return i;
	return -1;
}
