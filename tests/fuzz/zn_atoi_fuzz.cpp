// libFuzzer: zn_atoi equals strtol in base 10 cut to its low 32 bits, for
// any string.

#include "atoi_reference.h"
#include "libzn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string s(reinterpret_cast<const char *>(data), size);
	s = s.substr(0, s.find('\0'));
	if (zn_atoi(s.c_str()) != atoi_reference(s.c_str()))
		abort();
	return 0;
}
