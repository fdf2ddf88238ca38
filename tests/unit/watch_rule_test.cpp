// The server's rule of how it waits for its next signal (watch_rule.h),
// on a clock the test moves: when it watches, and how two signs of a
// crowded machine make it rest.

#include "clock.h"
#include "placement.h"
#include "watch_rule.h"

#include <gtest/gtest.h>

namespace {

constexpr long long k_t0 = 1000 * k_ns_per_s;

t_watch_sample serving_at(long long now_ns)
{
	return {now_ns, true, false, false};
}

// Watches from now with looks every step_ns until it stops: how long it
// watched.
long long watch_for(t_watch_state *s, long long now, long long step_ns, bool apart = false)
{
	t_watch_sample in = serving_at(now);
	in.apart = apart;
	if (watch_begin(s, &in) != WATCH_ON)
		return -1;
	long long began = now;
	do
		in.now_ns += step_ns;
	while (watch_on(s, &in) && in.now_ns - began < 100 * k_ns_per_s);
	return in.now_ns - began;
}

} // namespace

// Nobody served, or the sender followed to its CPU: the server sleeps
// after every signal. Serving a sender it does not follow, it watches for
// k_spin_us.
TEST(WatchRule, ItWatchesOnlyWhileServingASenderItDoesNotFollow)
{
	t_watch_state s = {};
	t_watch_sample in = {k_t0, false, false, false};
	EXPECT_EQ(watch_begin(&s, &in), WATCH_SLEEPS);
	in = {k_t0, true, true, false};
	EXPECT_EQ(watch_begin(&s, &in), WATCH_SLEEPS);
	in = serving_at(k_t0);
	EXPECT_EQ(watch_begin(&s, &in), WATCH_ON);
	in.now_ns += k_spin_us * k_ns_per_us - 1;
	EXPECT_TRUE(watch_on(&s, &in));
	// The watch runs out; with a sender served, that is a sign, but one
	// alone does not make it rest.
	in.now_ns += 1;
	EXPECT_FALSE(watch_on(&s, &in));
	in.now_ns += 1;
	EXPECT_EQ(watch_begin(&s, &in), WATCH_ON);
}

// A gap of more than k_spin_preempted_us between two looks is a sign of a
// crowded machine; a second sign within k_spin_signs_ms makes it rest for
// k_spin_rest_ms, after which it watches again. Signs further apart, or a
// shorter gap, do not.
TEST(WatchRule, TwoSignsCloseTogetherMakeItRest)
{
	const long long gap = (k_spin_preempted_us + 1) * k_ns_per_us;
	const long long short_gap = k_spin_preempted_us * k_ns_per_us;
	t_watch_state s = {};
	long long now = k_t0;
	// Short gaps: the watch runs its whole time.
	EXPECT_GE(watch_for(&s, now, short_gap / 2), k_spin_us * k_ns_per_us);
	now += k_ns_per_s;
	// One long gap, then another after k_spin_signs_ms: no rest.
	EXPECT_EQ(watch_for(&s, now, gap), gap);
	now += k_spin_signs_ms * k_ns_per_ms + gap;
	EXPECT_EQ(watch_for(&s, now, gap), gap);
	now += 2 * gap;
	// A second within k_spin_signs_ms of that one: it rests.
	EXPECT_EQ(watch_for(&s, now, gap), gap);
	now += gap;
	t_watch_sample in = serving_at(now);
	EXPECT_EQ(watch_begin(&s, &in), WATCH_RESTS);
	in.now_ns = now + k_spin_rest_ms * k_ns_per_ms - 1;
	EXPECT_EQ(watch_begin(&s, &in), WATCH_RESTS);
	in.now_ns += 1;
	EXPECT_EQ(watch_begin(&s, &in), WATCH_ON);
}

// Kept off its sender's CPU the watch takes no time from the sender: a
// watch that runs out is no sign, and it never rests for that; but a gap
// is, as anywhere: a server kept from running where it is only wastes its
// share watching.
TEST(WatchRule, KeptOffTheSendersCpuOnlyAGapIsASign)
{
	const long long step = k_spin_preempted_us * k_ns_per_us / 2;
	t_watch_state s = {};
	long long now = k_t0;
	for (int i = 0; i < 4; i++, now += k_spin_us * k_ns_per_us + step)
		EXPECT_GE(watch_for(&s, now, step, true), k_spin_us * k_ns_per_us);
	t_watch_sample in = serving_at(now);
	in.apart = true;
	EXPECT_EQ(watch_begin(&s, &in), WATCH_ON) << "a watch that ran out made it rest";

	const long long gap = (k_spin_preempted_us + 1) * k_ns_per_us;
	s = {};
	EXPECT_EQ(watch_for(&s, now, gap, true), gap);
	now += 2 * gap;
	EXPECT_EQ(watch_for(&s, now, gap, true), gap);
	in = serving_at(now + gap);
	in.apart = true;
	EXPECT_EQ(watch_begin(&s, &in), WATCH_RESTS);
}
