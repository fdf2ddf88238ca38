// The server's rule of where it runs while it serves (follow_rule.h),
// step by step: a sample of the machine (its set, the one CPU its sender
// is held to, how long it has waited to run) in, the set it is to hold
// out. Its set is CPUs 0 to 3 unless a test says otherwise.

#include "clock.h"
#include "cpus_of.h"
#include "follow_rule.h"
#include "placement.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

constexpr pid_t k_sender = 1001;
constexpr long long k_t0 = 1000 * k_ns_per_s;

t_follow_sample sample_at(long long now_ns, int sender_cpu)
{
	t_follow_sample in = {};
	in.now_ns = now_ns;
	in.owner = k_sender;
	in.set = cpus_of({0, 1, 2, 3});
	in.sender_cpu = sender_cpu;
	in.waited_ns = 0;
	return in;
}

cpu_set_t look(t_follow_state *s, const t_follow_sample &in)
{
	cpu_set_t want;
	follow_look(s, &in, &want);
	return want;
}

} // namespace

// A sender held to one CPU of the server's set is followed there; one
// held to a CPU outside it, or to none, is watched from the server's set.
TEST(FollowRule, ASenderHeldToOneCpuOfTheSetIsFollowedThere)
{
	struct {
		const char *what;
		int sender_cpu;
		e_follow where;
		cpu_set_t want;
	} rows[] = {
	        {"held to CPU 2", 2, FOLLOW_WITH, cpus_of({2})},
	        {"held to CPU 7, outside the set", 7, FOLLOW_HOME, cpus_of({0, 1, 2, 3})},
	        {"held to no single CPU", -1, FOLLOW_HOME, cpus_of({0, 1, 2, 3})},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_follow_state s = follow_start();
		cpu_set_t want = look(&s, sample_at(k_t0, row.sender_cpu));
		EXPECT_EQ(s.where, row.where);
		EXPECT_TRUE(CPU_EQUAL(&want, &row.want));
	}
}

// Following, a CPU on which it waited to run for k_crowded_percent of the
// time since the count began is kept off for the rest of the message;
// judged at most every k_cpu_look_ms, from the look that began to follow.
// The sender, moved to another CPU, is followed there; a server given one
// CPU alone cannot keep off it, and goes back to its set.
TEST(FollowRule, ACrowdedCpuIsKeptOffAndASenderMovedAwayIsFollowed)
{
	t_follow_state s = follow_start();
	t_follow_sample in = sample_at(k_t0, 2);
	look(&s, in);
	ASSERT_EQ(s.where, FOLLOW_WITH);
	const long long span = k_cpu_look_ms * k_ns_per_ms;
	// Crowded, but judged too soon: it stays.
	in.now_ns += span / 2;
	in.waited_ns += span / 2;
	look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_WITH) << "judged within " << k_cpu_look_ms << " ms";
	in.now_ns += span / 2;
	in.waited_ns += span * k_crowded_percent / 100 / 2;
	cpu_set_t want = look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_APART);
	cpu_set_t off = cpus_of({0, 1, 3});
	EXPECT_TRUE(CPU_EQUAL(&want, &off));
	// The same CPU again at the next look: still kept off.
	in.now_ns += k_follow_look_ms * k_ns_per_ms;
	want = look(&s, in);
	EXPECT_TRUE(CPU_EQUAL(&want, &off));
	// The sender moves to CPU 3: followed, the count begun anew.
	in.now_ns += k_follow_look_ms * k_ns_per_ms;
	in.sender_cpu = 3;
	want = look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_WITH);
	cpu_set_t three = cpus_of({3});
	EXPECT_TRUE(CPU_EQUAL(&want, &three));
	in.now_ns += span;
	in.waited_ns += span * (k_crowded_percent - 1) / 100;
	look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_WITH) << "a wait just under the share made it leave";

	// A set of one CPU, found crowded: nowhere to keep off to.
	s = follow_start();
	in = sample_at(k_t0, 2);
	in.set = cpus_of({2});
	look(&s, in);
	in.now_ns += span;
	in.waited_ns += span;
	want = look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_HOME);
	cpu_set_t two = cpus_of({2});
	EXPECT_TRUE(CPU_EQUAL(&want, &two));
}

// A new sender forgets the CPU kept off for the last, and is looked at at
// once; the same sender every k_follow_look_ms.
TEST(FollowRule, ANewSenderIsLookedAtAtOnceAndForgetsTheCpuKeptOff)
{
	t_follow_state s = follow_start();
	t_follow_sample in = sample_at(k_t0, 2);
	look(&s, in);
	in.now_ns += k_cpu_look_ms * k_ns_per_ms;
	in.waited_ns += k_cpu_look_ms * k_ns_per_ms;
	look(&s, in);
	ASSERT_EQ(s.where, FOLLOW_APART);
	EXPECT_FALSE(follow_due(&s, k_sender, in.now_ns + 1));
	EXPECT_TRUE(follow_due(&s, k_sender, in.now_ns + k_follow_look_ms * k_ns_per_ms));
	EXPECT_TRUE(follow_due(&s, k_sender + 1, in.now_ns + 1));
	in.owner = k_sender + 1;
	in.now_ns += 1;
	look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_WITH);
	EXPECT_EQ(s.with, 2);
}

// A set the user gives the server is its own from then on: what it held
// is gone, and it follows only within the new set; where the sender's
// CPU is in it, it follows it there anew, and a wait from before the new
// set is not held against that CPU.
TEST(FollowRule, ANewSetEndsWhatTheServerHeld)
{
	{
		t_follow_state s = follow_start();
		t_follow_sample in = sample_at(k_t0, 2);
		look(&s, in);
		in.now_ns += k_cpu_look_ms * k_ns_per_ms;
		in.waited_ns += k_cpu_look_ms * k_ns_per_ms;
		in.new_set = true;
		in.set = cpus_of({1, 2, 3});
		cpu_set_t want = look(&s, in);
		EXPECT_EQ(s.where, FOLLOW_WITH)
		        << "a wait from before the new set made it keep off";
		cpu_set_t two = cpus_of({2});
		EXPECT_TRUE(CPU_EQUAL(&want, &two));
	}
	t_follow_state s = follow_start();
	t_follow_sample in = sample_at(k_t0, 2);
	look(&s, in);
	ASSERT_EQ(s.where, FOLLOW_WITH);
	in.now_ns += k_follow_look_ms * k_ns_per_ms;
	in.new_set = true;
	in.set = cpus_of({0, 1});
	cpu_set_t want = look(&s, in);
	EXPECT_EQ(s.where, FOLLOW_HOME);
	cpu_set_t given = cpus_of({0, 1});
	EXPECT_TRUE(CPU_EQUAL(&want, &given));
	follow_refused(&s);
	EXPECT_EQ(s.where, FOLLOW_HOME);
}
