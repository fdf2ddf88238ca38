#include "libzn.h"
#include "zn_ctype.h"

#include <cstdint>

// Read as zn_atoi reads, but the value as written: a magnitude past the
// range is out of it however many digits follow, and nothing wraps.
bool zn_atoi_range(const char *str, long min, long max, int *out)
{
	int i = 0;
	bool negative = false;
	// Beyond the widest bound, a number is out of range whatever follows.
	const uint64_t limit = static_cast<uint64_t>(max > -min ? max : -min) + 1;
	uint64_t nbr = 0;

	while (zn_is_space(str[i]))
		i++;
	if (str[i] == '-')
		negative = true;
	if (str[i] == '+' || str[i] == '-')
		i++;
	while (zn_is_digit(str[i])) {
		if (nbr <= limit)
			nbr = nbr * 10 + static_cast<uint64_t>(str[i] - '0');
		i++;
	}
	if (nbr > limit)
		return false;
	long value = negative ? -static_cast<long>(nbr) : static_cast<long>(nbr);
	if (value < min || value > max)
		return false;
	*out = static_cast<int>(value);
	return true;
}
