// The walk up the chain of processes that started this client
// (ancestors.cpp), over a stand-in for /proc whose status files give
// each process's parent: it finds a process anywhere above the client,
// never the client itself, and ends at a process without a parent, at one
// it cannot read, and within its bound on a chain that loops.

#include "zn_config.h"

#include <gtest/gtest.h>

#if ZN_HAVE_PROC
#include "ancestors.h"
#include "proc_status.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

std::map<pid_t, pid_t> g_parent; // the parent each process's status shows

} // namespace

int read_status(pid_t pid, t_status *st)
{
	st->len = 0;
	st->text[0] = 0;
	auto at = g_parent.find(pid);
	if (at == g_parent.end())
		return ENOENT;
	int n = snprintf(st->text, sizeof st->text, "Name:\tx\nPPid:\t%d\n", at->second);
	st->len = static_cast<size_t>(n);
	return 0;
}

TEST(Ancestors, AProcessAnywhereAboveTheClientStartedIt)
{
	pid_t self = getpid();
	g_parent = {{self, 300}, {300, 200}, {200, 1}, {1, 0}};
	for (pid_t above : {300, 200, 1})
		EXPECT_TRUE(proc_ancestor(above)) << above;
	for (pid_t other : {self, 400, 0, -1})
		EXPECT_FALSE(proc_ancestor(other)) << other;
}

TEST(Ancestors, TheWalkEndsWhereAStatusCannotBeRead)
{
	pid_t self = getpid();
	g_parent = {{self, 300}, {200, 100}};
	EXPECT_TRUE(proc_ancestor(300));
	EXPECT_FALSE(proc_ancestor(200));
	EXPECT_FALSE(proc_ancestor(100));
}

// A chain that comes back to itself (a /proc read as PIDs were handed
// out again) is walked only so far, and names nothing outside it.
TEST(Ancestors, AChainThatLoopsEnds)
{
	pid_t self = getpid();
	g_parent = {{self, 300}, {300, 200}, {200, 300}};
	EXPECT_TRUE(proc_ancestor(200));
	EXPECT_FALSE(proc_ancestor(100));
}
#endif
