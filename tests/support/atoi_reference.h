#ifndef ATOI_REFERENCE_H
#define ATOI_REFERENCE_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// What zn_atoi promises: strtol in base 10, cut to its low 32 bits.
inline int atoi_reference(const char *s)
{
	long v = strtol(s, nullptr, 10);
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

// What zn_atoi_range promises: the number strtol reads in base 10, when
// strtol can read it and it lies within min and max.
inline bool atoi_range_reference(const char *s, long min, long max, long *value)
{
	errno = 0;
	*value = strtol(s, nullptr, 10);
	return errno != ERANGE && *value >= min && *value <= max;
}

#endif
