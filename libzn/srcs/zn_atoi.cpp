#include "libzn.h"
#include "zn_ctype.h"

#include <cstdint>

namespace {

// The magnitude of the largest signed 64-bit value, less its last digit.
constexpr uint64_t k_cut = 922337203685477580ULL;

} // namespace

int zn_atoi(const char *str)
{
	int i = 0;
	int sign = 1;
	uint64_t nbr = 0;

	while (zn_is_space(str[i]))
		i++;
	if (str[i] == '-')
		sign = -1;
	if (str[i] == '+' || str[i] == '-')
		i++;
	while (zn_is_digit(str[i])) {
		int digit = str[i] - '0';
		// Past the 64-bit range strtol clamps; the low 32 bits of its
		// limits are -1 above and 0 below.
		if (nbr > k_cut || (nbr == k_cut && digit > (sign > 0 ? 7 : 8)))
			return sign > 0 ? -1 : 0;
		nbr = nbr * 10 + static_cast<uint64_t>(digit);
		i++;
	}
	uint64_t product = sign > 0 ? nbr : 0 - nbr;
	return static_cast<int32_t>(static_cast<uint32_t>(product));
}
