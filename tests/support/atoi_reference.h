#ifndef ATOI_REFERENCE_H
#define ATOI_REFERENCE_H

#include <cstdint>
#include <cstdlib>

// What zn_atoi promises: strtol in base 10, cut to its low 32 bits.
inline int atoi_reference(const char *s)
{
	long v = strtol(s, nullptr, 10);
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

#endif
