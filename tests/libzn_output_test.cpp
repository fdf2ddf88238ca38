/*
 * Checks the bytes the output routines send and how they split them into write calls. Each test
 * hands a routine one end of a socket pair, or puts that end in place of standard output, and then
 * takes the queued records from the other end. Taking empties the queue, so one pair can serve
 * several checks in a row. Most checks compare the joined text or the exact list of records; the
 * last test also checks the return value and errno.
 */
#include "libzn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A SOCK_SEQPACKET pair keeps the boundary of every write: reading it
// back one record at a time shows both the bytes and how many write(2)
// calls made them.
struct s_records {
	// Both stay -1 when no pair could be made, which the tests can check before writing.
	int in = -1;
	int out = -1;
	s_records()
	{
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0) {
			in = sv[0];
			out = sv[1];
		}
	}
	// The object owns both descriptors, so it is passed by reference: a copy would close them
	// twice.
	~s_records()
	{
		close(in);
		close(out);
	}
	std::vector<std::string> take()
	{
		std::vector<std::string> recs;
		char buf[64];
		for (;;) {
			// Without waiting, an empty queue gives -1 and ends the loop. A record of zero bytes
			// gives 0 and is kept as an empty string, so even an empty write would show.
			ssize_t n = recv(out, buf, sizeof buf, MSG_DONTWAIT);
			if (n < 0)
				return recs;
			recs.emplace_back(buf, static_cast<size_t>(n));
		}
	}
};
typedef struct s_records t_records;

std::string joined(const std::vector<std::string> &recs)
{
	std::string s;
	for (const std::string &r : recs)
		s += r;
	return s;
}

void expect_one_write_per_byte(const std::vector<std::string> &recs)
{
	for (const std::string &r : recs)
		EXPECT_EQ(r.size(), 1u) << "a write of " << r.size() << " bytes";
}

// Runs f with descriptor 1 pointed at the records, for the routines that
// write to standard output.
template <typename F>
std::vector<std::string> on_stdout(t_records &r, F f)
{
	int saved = dup(1);
	dup2(r.in, 1);
	f();
	// Standard output is put back before the records are taken, so that later test messages do not
	// land in the socket.
	dup2(saved, 1);
	close(saved);
	return r.take();
}

} // namespace

TEST(ZnPutnbr, WritesDecimalOneByteAtATime)
{
	const int cases[] = {0, 7, -7, 10, 42, -1, 1000000, INT_MAX, INT_MIN, INT_MIN + 1};
	for (int n : cases) {
		t_records r;
		ASSERT_GE(r.in, 0);
		zn_putnbr_fd(n, r.in);
		std::vector<std::string> recs = r.take();
		EXPECT_EQ(joined(recs), std::to_string(n));
		expect_one_write_per_byte(recs);

		zn_putnbrendl_fd(n, r.in);
		recs = r.take();
		EXPECT_EQ(joined(recs), std::to_string(n) + "\n");
		expect_one_write_per_byte(recs);

		recs = on_stdout(r, [n] { zn_putnbrendl(n); });
		EXPECT_EQ(joined(recs), std::to_string(n) + "\n");
		expect_one_write_per_byte(recs);
	}
}

TEST(ZnPutnbr, MostNegativeIntKeepsAllTenDigits)
{
	// The digits are spelled out here because 2147483648 does not fit in an int: a routine that
	// simply negates the number would overflow.
	t_records r;
	zn_putnbr_fd(INT_MIN, r.in);
	EXPECT_EQ(joined(r.take()), "-2147483648");
}

TEST(ZnPutstr, WritesEachByteUpToTheNul)
{
	t_records r;
	std::vector<std::string> recs = on_stdout(r, [] { zn_putstr("abc"); });
	EXPECT_EQ(recs, (std::vector<std::string>{"a", "b", "c"}));
	zn_putstr_fd("de", r.in);
	EXPECT_EQ(r.take(), (std::vector<std::string>{"d", "e"}));
}

TEST(ZnPutstr, NullAndEmptyWriteNothing)
{
	t_records r;
	EXPECT_TRUE(on_stdout(r, [] { zn_putstr(nullptr); }).empty());
	EXPECT_TRUE(on_stdout(r, [] { zn_putstr(""); }).empty());
	zn_putstr_fd(nullptr, r.in);
	zn_putstr_fd("", r.in);
	EXPECT_TRUE(r.take().empty());
}

TEST(ZnPutchar, WritesAnyByteIncludingZero)
{
	t_records r;
	std::vector<std::string> recs = on_stdout(r, [] {
		zn_putchar('\0');
		zn_putchar('\x7f');
	});
	// The zero byte needs the count form, since a plain "\0" literal would make an empty string.
	EXPECT_EQ(recs, (std::vector<std::string>{std::string(1, '\0'), "\x7f"}));
	zn_putchar_fd('\xff', r.in);
	EXPECT_EQ(r.take(), (std::vector<std::string>{"\xff"}));
}

// The one routine that tells what write(2) said: a byte written, and a
// write that fails.
TEST(ZnWritechar, WritesOneByteAndSaysWhatWriteSaid)
{
	t_records r;
	ASSERT_GE(r.in, 0);
	EXPECT_EQ(zn_writechar_fd('\0', r.in), 1);
	EXPECT_EQ(zn_writechar_fd('x', r.in), 1);
	std::vector<std::string> recs = r.take();
	expect_one_write_per_byte(recs);
	// The length 2 keeps the constructor from stopping at the leading zero byte.
	EXPECT_EQ(joined(recs), std::string("\0x", 2));
	// Cleared first, so that EBADF can only come from the call on descriptor -1.
	errno = 0;
	EXPECT_EQ(zn_writechar_fd('x', -1), -1);
	EXPECT_EQ(errno, EBADF);
}
