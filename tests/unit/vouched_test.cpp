// Which signals name their sender as the kernel filled it in: only those
// of kill(2), tgkill(2) or pidfd_send_signal(2), and only a sender with a
// PID in the receiver's namespace. Any other sender wrote its PID itself.

#include "vouched.h"
#include "zn_config.h"

#include <gtest/gtest.h>

#include <csignal>

TEST(Vouched, OnlyTheKernelsOwnCodesWithAPidVouchForASender)
{
	struct {
		int code;
		pid_t pid;
		bool vouched;
	} rows[] = {
		{SI_USER, 4242, true},
		{SI_USER, 0, false},
		{SI_USER, -1, false},
		{SI_QUEUE, 4242, false},
		{SI_TIMER, 4242, false},
		{SI_MESGQ, 4242, false},
		{SI_ASYNCIO, 4242, false},
		{-60, 4242, false},
		{1, 4242, false},
#if ZN_HAVE_SI_TKILL
		{SI_TKILL, 4242, true},
		{SI_TKILL, 0, false},
#endif
	};
	for (const auto &row : rows) {
		siginfo_t info = {};
		info.si_code = row.code;
		info.si_pid = row.pid;
		EXPECT_EQ(vouched_for(&info), row.vouched)
		        << "code " << row.code << ", PID " << row.pid;
	}
}
