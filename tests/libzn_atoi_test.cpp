/*
 * Holds zn_atoi to two answers for each row of one table: the number written in the row, and what
 * strtol gives for the same text once cut to 32 bits.
 */
#include "libzn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

// What zn_atoi promises: strtol in base 10, cut to its low 32 bits.
int reference(const std::string &s)
{
	// Out of range, strtol stops at LONG_MAX or LONG_MIN; with a 64-bit long their low halves give
	// -1 and 0, as the table's longest numbers expect.
	long v = strtol(s.c_str(), nullptr, 10);
	// Going through unsigned types makes the cut modulo 2^32: 2147483648 becomes 0x80000000, read
	// back as INT_MIN.
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

struct t_case {
	const char *text;
	int want;
};

TEST(ZnAtoi, BoundaryTable)
{
	// The "\x80" and "\xa0" literals are split because a hex escape would take the 5 as another
	// digit.
	const t_case cases[] = {
	        {"", 0},
	        {"   ", 0},
	        {"abc", 0},
	        {"-", 0},
	        {"+", 0},
	        {"42", 42},
	        {"-42", -42},
	        {"+42", 42},
	        {" \t\n\v\f\r-17xyz", -17},
	        {"12abc34", 12},
	        {"+-5", 0},
	        {"-+5", 0},
	        {"--5", 0},
	        {"- 5", 0},
	        {"+ 5", 0},
	        {"0000000000000000000000000000042", 42},
	        {"\x80"
	         "5",
	         0},
	        {"\xa0"
	         "5",
	         0},
	        {"2147483647", INT_MAX},
	        {"2147483648", INT_MIN},
	        {"-2147483648", INT_MIN},
	        {"-2147483649", INT_MAX},
	        {"4294967296", 0},
	        {"4294967297", 1},
	        {"-4294967295", 1},
	        {"9223372036854775806", -2},
	        {"9223372036854775807", -1},
	        {"9223372036854775808", -1},
	        {"9223372036854775810", -1},
	        {"92233720368547758070", -1},
	        {"123456789012345678901234567890", -1},
	        {"-9223372036854775807", 1},
	        {"-9223372036854775808", 0},
	        {"-9223372036854775809", 0},
	        {"-92233720368547758080", 0},
	        {"-123456789012345678901234567890", 0},
	};
	for (const t_case &c : cases) {
		EXPECT_EQ(zn_atoi(c.text), c.want) << '"' << c.text << '"';
		EXPECT_EQ(zn_atoi(c.text), reference(c.text)) << '"' << c.text << '"';
	}
}
