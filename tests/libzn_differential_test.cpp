// The library against the C library, over many generated inputs: zn_atoi
// must equal strtol in base 10 cut to 32 bits, zn_atoi_range must take
// exactly the numbers strtol reads within the range, and the number
// routines must print what snprintf prints.

#include "atoi_reference.h"
#include "libzn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Strings shaped like numbers, with all the ways to go wrong near them.
std::string generate(std::mt19937_64 &rng)
{
	static const char spaces[] = " \t\n\v\f\r";
	// The entry 922337203685477580 is the largest 64-bit value without its last digit: a stray 7
	// appended below still fits, an 8 overflows.
	static const char *const near_limits[] = {
	        "9223372036854775807", "9223372036854775808",  "922337203685477580",
	        "9223372036854775799", "18446744073709551615", "2147483647",
	        "2147483648",          "4294967295",           "4294967296"};
	// Gives 0 to n - 1; n must not be 0.
	auto pick = [&](uint64_t n) {
		return rng() % n;
	};
	std::string s;
	for (uint64_t n = pick(4); n > 0; n--)
		s += spaces[pick(6)];
	// Seven times in ten there is no sign or one; otherwise two, as in "+-5", where strtol finds
	// no number and gives 0.
	for (uint64_t n = pick(10) < 7 ? pick(2) : 2; n > 0; n--)
		s += pick(2) ? '-' : '+';
	// After a sign, a space ends the number before its first digit: "- 5" reads as 0.
	if (pick(8) == 0)
		s += spaces[pick(6)];
	switch (pick(4)) {
	case 0:
		s += near_limits[pick(sizeof near_limits / sizeof *near_limits)];
		break;
	case 1: // a run of 18 to 30 digits, around the 64-bit limits
		for (uint64_t n = 18 + pick(13); n > 0; n--)
			s += static_cast<char>('0' + pick(10));
		break;
	// Half of all strings come here, with 0 to 11 digits, so some have no digit at all.
	default:
		for (uint64_t n = pick(12); n > 0; n--)
			s += static_cast<char>('0' + pick(10));
	}
	for (uint64_t n = pick(3); n > 0; n--) {
		// From 1 to 255, never 0: a NUL would cut the string short, as it is passed on through
		// c_str().
		char c = static_cast<char>(1 + pick(255));
		if (pick(2))
			s.insert(pick(s.size() + 1), 1, c);
		else
			s += c;
	}
	return s;
}

std::string printed(void (*put)(int, int), int n)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		return "socketpair failed";
	put(n, sv[0]);
	// Closed before the reading starts, so that read meets the end of the stream and returns 0;
	// with this end open the loop would block for good.
	close(sv[0]);
	std::string out;
	char buf[64];
	for (ssize_t r; (r = read(sv[1], buf, sizeof buf)) > 0;)
		out.append(buf, static_cast<size_t>(r));
	close(sv[1]);
	return out;
}

} // namespace

TEST(ZnAtoiAgainstStrtol, AgreesOnGeneratedStrings)
{
	// The seed is fixed, so each run tries the same strings and a failure comes back.
	std::mt19937_64 rng(20261223);
	int failures = 0;
	for (int i = 0; i < 300000 && failures < 10; i++) {
		std::string s = generate(rng);
		if (zn_atoi(s.c_str()) != atoi_reference(s.c_str())) {
			ADD_FAILURE() << "input \"" << s << "\": zn_atoi " << zn_atoi(s.c_str())
			              << ", strtol " << atoi_reference(s.c_str());
			failures++;
		}
	}
}

TEST(ZnAtoiRangeAgainstStrtol, TakesWhatStrtolReadsWithinTheRange)
{
	const struct {
		long min, max;
	} ranges[] = {{1, INT_MAX}, {INT_MIN, INT_MAX}, {-5, 5}, {0, 0}};
	std::mt19937_64 rng(20261225);
	int failures = 0;
	for (int i = 0; i < 300000 && failures < 10; i++) {
		std::string s = generate(rng);
		for (const auto &r : ranges) {
			long v = 0;
			bool want = atoi_range_reference(s.c_str(), r.min, r.max, &v);
			// A marker: when the number is refused, it must still be there afterwards.
			int got = 12345;
			bool took = zn_atoi_range(s.c_str(), r.min, r.max, &got);
			if (took != want || (took && got != v) || (!took && got != 12345)) {
				ADD_FAILURE()
				        << "input \"" << s << "\" in " << r.min << ".." << r.max
				        << ": took " << took << " (" << got << "), strtol " << v;
				failures++;
			}
		}
	}
}

TEST(ZnPutnbrAgainstSnprintf, AgreesOnRandomAndExtremeInts)
{
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
	std::vector<int> values = {0,  1,   -1,      9,       10,          -10,
	                           99, 100, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
	for (int i = 0; i < 20000; i++)
		values.push_back(any(rng));
	for (int n : values) {
		char want[16];
		snprintf(want, sizeof want, "%d", n);
		ASSERT_EQ(printed(zn_putnbr_fd, n), want);
		ASSERT_EQ(printed(zn_putnbrendl_fd, n), std::string(want) + "\n");
	}
	std::vector<long> longs = {LONG_MIN, LONG_MAX, LONG_MIN + 1, 0, -1};
	// Widened before multiplying, as the product overflows an int: INT_MIN gives about -2.1e15,
	// which a 64-bit long holds.
	for (int n : values)
		longs.push_back(static_cast<long>(n) * 1000003L);
	for (long n : longs) {
		char want[24];
		char got[24];
		snprintf(want, sizeof want, "%ld", n);
		// The string is built from the returned length, so it needs no NUL in got. The longest,
		// LONG_MIN, takes 20 characters.
		ASSERT_EQ(std::string(got, zn_putnbr_buf(n, got)), want);
	}
}
