// The shipped bounds, as the programs are built for users. The end-to-end
// tests cross the bounds with a build whose bounds are short; what only
// the shipped values can show is how they fit together.

#include "bounds.h"

#include <gtest/gtest.h>

// A sender silent in the middle of its message is passed at the first
// tick after the silence bound; a client waiting behind it waits up to
// its own first bound, and must get through before that.
TEST(ShippedBounds, AClientBehindASilentSenderGetsThroughBeforeItGivesUp)
{
	EXPECT_LT(k_silence_ms + k_tick_ms, k_first_ack_ms);
	EXPECT_LE(k_silence_ms + k_tick_ms, 6000) << "documented: through within 6 s";
}
