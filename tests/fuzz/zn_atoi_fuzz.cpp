// libFuzzer: zn_atoi equals strtol in base 10 cut to its low 32 bits, for
// any string.

#include "libzn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string s(reinterpret_cast<const char *>(data), size);
	s = s.substr(0, s.find('\0'));
	long v = strtol(s.c_str(), nullptr, 10);
	int want = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
	if (zn_atoi(s.c_str()) != want)
		abort();
	return 0;
}
