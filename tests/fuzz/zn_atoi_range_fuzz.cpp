// libFuzzer: zn_atoi_range takes exactly the numbers strtol reads in base
// 10 within the range, for any string and any range within an int. The
// first eight bytes of an input are the range's two ends, the rest is
// the string.

#include "atoi_reference.h"
#include "libzn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int32_t ends[2] = {0, 0};
	size_t head = size < sizeof ends ? size : sizeof ends;

	memcpy(ends, data, head);
	long min = ends[0];
	long max = ends[1];
	if (min > max)
		std::swap(min, max);
	std::string s(reinterpret_cast<const char *>(data) + head, size - head);
	s = s.substr(0, s.find('\0'));
	long want = 0;
	int got = 12345;
	bool took = zn_atoi_range(s.c_str(), min, max, &got);
	if (took != atoi_range_reference(s.c_str(), min, max, &want) || (took && got != want) ||
	    (!took && got != 12345))
		abort();
	return 0;
}
