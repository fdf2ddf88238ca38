// The fields of a process's status (/proc/PID/status), as the client
// reads them to decide whether a process can be its server and whether a
// bit waits there.

#include "proc_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Builds a status from literal text, so the cases need no real process. The text must be shorter
// than st.text: snprintf would cut a longer one, while len would still count all of it.
t_status status_of(const std::string &text)
{
	t_status st = {};

	snprintf(st.text, sizeof st.text, "%s", text.c_str());
	st.len = text.size();
	return st;
}

// The four Uid numbers differ, so a wrong index shows up as a wrong value.
const std::string k_status = "Name:\tserver\n"
                             "Uid:\t1000\t1001\t1002\t1003\n"
                             "SigPnd:\t0000000000000000\n"
                             "ShdPnd:\t0000000000000200\n"
                             "SigBlk:\t0000000000002200\n"
                             "SigIgn:\t0000000000000800\n"
                             "CapEff:\t0000000000000020\n";

} // namespace

TEST(StatusFields, TheNthNumberOfAFieldInItsBase)
{
	// The rows not found cover an index past the last number (Uid has 0 to 3), an absent field, a
	// value that is no number, and "Sig", which only begins other fields' names.
	const struct {
		const char *name;
		int index;
		int base;
		bool found;
		unsigned long long value;
	} cases[] = {
	        {"Uid", 0, 10, true, 1000},      {"Uid", 1, 10, true, 1001},
	        {"Uid", 3, 10, true, 1003},      {"Uid", 4, 10, false, 0},
	        {"SigBlk", 0, 16, true, 0x2200}, {"CapEff", 0, 16, true, 0x20},
	        {"Gid", 0, 10, false, 0},        {"Name", 0, 10, false, 0},
	        {"Sig", 0, 16, false, 0},
	};
	t_status st = status_of(k_status);
	for (const auto &c : cases) {
		unsigned long long v = 0;
		EXPECT_EQ(status_field(&st, c.name, c.index, c.base, &v), c.found)
		        << c.name << " " << c.index;
		// What v holds after a failed lookup is left unchecked.
		if (c.found) {
			EXPECT_EQ(v, c.value) << c.name << " " << c.index;
		}
	}
}

TEST(StatusFields, ASignalInAMaskIsTheBitBelowItsNumber)
{
	t_status st = status_of(k_status);

	// Where SIGUSR2 is 12, as on x86 Linux, its bit is 1 << 11, or 0x800.
	EXPECT_TRUE(status_has_signal(&st, "SigIgn", SIGUSR2));
	EXPECT_FALSE(status_has_signal(&st, "SigIgn", SIGUSR1));
	// 0x2200 is bits 9 and 13, so signals 10 and 14: SIGUSR1 and SIGALRM there.
	EXPECT_TRUE(status_has_signal(&st, "SigBlk", SIGUSR1));
	EXPECT_TRUE(status_has_signal(&st, "SigBlk", SIGALRM));
	EXPECT_FALSE(status_has_signal(&st, "SigBlk", SIGUSR2));
	EXPECT_FALSE(status_has_signal(&st, "SigCgt", SIGUSR1)) << "a field that is not there";
}

// A signal waits to be taken when the thread's set or the process's
// shared one has it; a status without both fields tells nothing.
TEST(StatusFields, ASignalPendingAtTheThreadOrAtTheProcess)
{
	const int usr1[] = {SIGUSR1};
	const int usr2[] = {SIGUSR2};
	// The pending signal comes second, so a check of only the first entry would fail.
	const int both[] = {SIGUSR2, SIGUSR1};
	const struct {
		const char *what;
		std::string text;
		const int *sigs;
		int n;
		int want;
	} cases[] = {
	        {"shared", k_status, usr1, 1, 1},
	        {"none", k_status, usr2, 1, 0},
	        {"one of two", k_status, both, 2, 1},
	        {"the thread's", "SigPnd:\t0000000000000800\nShdPnd:\t0000000000000000\n", usr2, 1,
	         1},
	        {"no shared field", "SigPnd:\t0000000000000000\n", usr1, 1, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		t_status st = status_of("Name:\tx\n" + c.text);
		// Cleared so that an EOVERFLOW left from earlier cannot satisfy the check below.
		errno = 0;
		EXPECT_EQ(status_pending(&st, c.sigs, c.n), c.want);
		if (c.want < 0) {
			EXPECT_EQ(errno, EOVERFLOW);
		}
	}
}
