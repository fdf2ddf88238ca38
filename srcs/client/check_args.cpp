#include "client.h"

#include <climits>
#include <cstdint>

namespace {

bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

} // namespace

// zn_atoi keeps only the low 32 bits of what it reads, so 4294967297
// would become PID 1. This looks at the number as written, read the same
// way (white space, one sign, digits), and accepts 1 to INT_MAX only.
bool pid_in_range(const char *s)
{
	int i = 0;
	int64_t value = 0;

	while (is_space(s[i]))
		i++;
	bool negative = s[i] == '-';
	if (s[i] == '+' || s[i] == '-')
		i++;
	while (s[i] == '0')
		i++;
	for (int digits = 0; is_digit(s[i]); i++) {
		if (++digits > 10)
			return false;
		value = value * 10 + (s[i] - '0');
	}
	return !negative && value >= 1 && value <= INT_MAX;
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
