#ifndef SKIP_H
#define SKIP_H

// A test that the build rules out (valgrind and strace under the
// sanitizers; pidfds, /proc and CPU affinity in the portable build) says
// so first in its reason: scripts/test counts such skips under one line
// for the build, and every other skip under its own reason.

#include <gtest/gtest.h>

#define SKIP_IN_THIS_BUILD(reason) GTEST_SKIP() << "by design of this build: " << (reason)

#endif
