// The client's rule of where it runs and how it waits (cpu_rule.h), step
// by step: each test sets up a state, hands the rule a sample of the
// machine (the CPUs, where the server ran, the counts of run and wait
// time, which CPUs were idle) and reads the next state and the act.
// Five CPUs, 0 to 4, are the user's set unless a test says otherwise.

#include "clock.h"
#include "cpu_rule.h"
#include "cpus_of.h"
#include "placement.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

constexpr long long k_t0 = 1000000; // ms: the time of the turn

// The machine at a turn that comes too early for a look at the idle
// CPUs, of a client that started on CPU 1 after waiting 50 us, on a
// machine with CPUs to spare, while the server last ran on CPU 0; nothing
// has run or waited yet.
t_cpu_sample sample_at(long long now_ms)
{
	t_cpu_sample in = {};
	in.now_ms = now_ms;
	in.set = cpus_of({0, 1, 2, 3, 4});
	in.set_count = 5;
	in.here = 1;
	in.server_cpu = 0;
	in.counts_ok = true;
	in.start_wait_ns = 50 * k_ns_per_us;
	in.machine_room = true;
	return in;
}

// The same, with the idle CPUs over a look known.
t_cpu_sample with_idle(t_cpu_sample in, std::initializer_list<int> idle)
{
	in.idle_known = true;
	in.idle = cpus_of(idle);
	return in;
}

bool same(const t_cpu_action &a, e_cpu_act act, int cpu)
{
	return a.act == act && (act == ACT_STAY || act == ACT_RELEASE || a.cpu == cpu);
}

// A state after a turn that held `cpu`, with the counts of `in`.
t_cpu_state held_on(int cpu, const t_cpu_sample &in)
{
	t_cpu_state s = cpu_start();
	t_cpu_sample turn = in;
	turn.start_wait_ns = 10 * k_ns_per_ms; // no spinning at the turn
	turn.here = cpu;
	turn.server_cpu = cpu;
	t_cpu_action a = cpu_turn(&s, &turn);
	EXPECT_TRUE(same(a, ACT_HOLD, cpu));
	EXPECT_EQ(s.where, WHERE_HELD);
	return s;
}

// A state that spins on CPU 1 since the turn at k_t0, with the counts of
// `in`.
t_cpu_state spinning_from(const t_cpu_sample &in)
{
	t_cpu_state s = cpu_start();
	t_cpu_action a = cpu_turn(&s, &in);
	EXPECT_TRUE(same(a, ACT_STAY, -1));
	EXPECT_EQ(s.where, WHERE_SPIN);
	return s;
}

} // namespace

// At the turn, with the counts of a look: the client spins on a free CPU
// other than the server's, where it is if that is one, else moving there.
TEST(CpuRuleTurn, AFreeCpuOtherThanTheServersIsSpunOn)
{
	struct {
		const char *what;
		std::initializer_list<int> idle;
		e_cpu_act act;
		int cpu;
	} rows[] = {
	        {"the CPU it is on is free", {0, 1, 3}, ACT_STAY, 1},
	        {"another is free", {0, 3}, ACT_MOVE, 3},
	        {"only the server's is free", {0}, ACT_HOLD, 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_state s = cpu_start();
		t_cpu_sample in = with_idle(sample_at(k_t0), row.idle);
		t_cpu_action a = cpu_turn(&s, &in);
		EXPECT_TRUE(same(a, row.act, row.cpu)) << a.act << " " << a.cpu;
		EXPECT_EQ(s.where, row.act == ACT_HOLD ? WHERE_HELD : WHERE_SPIN);
	}
}

// Too early for a look: a client that waited to run less than a time
// slice before main, or that waited behind its parent running on another
// CPU, spins where it is, on the CPU the server sleeps on too, where the
// machine had two CPUs to spare as it started. One that waited longer,
// or on a busy machine, holds the CPU it is on, whoever is there.
TEST(CpuRuleTurn, TooEarlyToLookAStartThatDidNotWaitSpinsWhereItIs)
{
	struct {
		const char *what;
		long long start_wait_us;
		bool behind_parent;
		int here;
		e_where where;
		bool room = true;
	} rows[] = {
	        {"waited 50 us", 50, false, 1, WHERE_SPIN},
	        {"waited 50 us, the machine busy", 50, false, 1, WHERE_HELD, false},
	        {"waited behind its parent, the machine busy", 3000, true, 1, WHERE_HELD, false},
	        {"waited just under the bound", k_start_wait_us - 1, false, 1, WHERE_SPIN},
	        {"waited the bound", k_start_wait_us, false, 1, WHERE_HELD},
	        {"waited 3 ms", 3000, false, 1, WHERE_HELD},
	        {"waited 3 ms behind its running parent", 3000, true, 1, WHERE_SPIN},
	        {"on the server's CPU", 50, false, 0, WHERE_PROBE},
	        {"its wait unknown", -1, false, 1, WHERE_HELD},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_state s = cpu_start();
		t_cpu_sample in = sample_at(k_t0);
		in.start_wait_ns = row.start_wait_us < 0 ? -1 : row.start_wait_us * k_ns_per_us;
		in.behind_parent = row.behind_parent;
		in.machine_room = row.room;
		in.here = row.here;
		t_cpu_action a = cpu_turn(&s, &in);
		EXPECT_EQ(s.where, row.where);
		// Either way it stays on the CPU it is on: a move would make it
		// wait to run there.
		bool held = row.where == WHERE_HELD;
		EXPECT_TRUE(held ? same(a, ACT_HOLD, row.here) : same(a, ACT_STAY, -1));
		EXPECT_EQ(s.next_ms, k_t0 + (held                       ? k_idle_window_ms
		                             : row.where == WHERE_PROBE ? k_spin_look_ms
		                                                        : k_spin_first_look_ms));
	}
}

// Behind a client that has just ended spinning, a look over its message
// shows the pair's own CPUs busy: the client spins where it is, off the
// server's CPU, while the mark is younger than a look could tell.
TEST(CpuRuleTurn, BehindAClientThatHasJustEndedSpinningItSpins)
{
	struct {
		const char *what;
		long long age_ms;
		int here;
		e_where where;
	} rows[] = {
	        {"ended 1 ms ago", 1, 1, WHERE_SPIN},
	        {"ended as long ago as a look takes", k_idle_window_ms, 1, WHERE_HELD},
	        {"on the server's CPU", 1, 0, WHERE_PROBE},
	        {"no mark", -1, 1, WHERE_HELD},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_state s = cpu_start();
		t_cpu_sample in = with_idle(sample_at(k_t0), {});
		in.here = row.here;
		in.ahead_spun_ms = row.age_ms < 0 ? 0 : k_t0 - row.age_ms;
		cpu_turn(&s, &in);
		EXPECT_EQ(s.where, row.where);
	}
}

// Not to spin: the client joins the server where the server sleeps on an
// idle CPU, and otherwise holds the one it is on, and lets the server
// follow it there.
TEST(CpuRuleTurn, NotToSpinItJoinsAnIdleServerElseHoldsItsOwnCpu)
{
	t_cpu_state s = cpu_start();
	t_cpu_sample in = with_idle(sample_at(k_t0), {0});
	in.here = 0; // nothing but the server's CPU is free, and it is on it
	EXPECT_TRUE(same(cpu_turn(&s, &in), ACT_HOLD, 0));

	s = cpu_start();
	in = with_idle(sample_at(k_t0), {});
	in.start_wait_ns = 3 * k_ns_per_ms;
	EXPECT_TRUE(same(cpu_turn(&s, &in), ACT_HOLD, 1)) << "it joined a busy server";
	EXPECT_EQ(s.held, 1);
}

// The user gave the client one CPU: it stays there and sleeps, at the
// turn and at every look, free CPUs or not; given one while it spins, it
// sleeps there from the next look on.
TEST(CpuRule, AClientGivenOneCpuStaysThereAndSleeps)
{
	t_cpu_state s = cpu_start();
	t_cpu_sample in = with_idle(sample_at(k_t0), {1});
	in.set = cpus_of({1});
	in.set_count = 1;
	EXPECT_TRUE(same(cpu_turn(&s, &in), ACT_STAY, -1));
	EXPECT_EQ(s.where, WHERE_USER_ONE);
	in.now_ms = s.next_ms;
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_STAY, -1));
	EXPECT_EQ(s.where, WHERE_USER_ONE);

	t_cpu_sample start = sample_at(k_t0);
	s = spinning_from(start);
	in = sample_at(s.next_ms);
	in.new_set = true;
	in.set = cpus_of({3});
	in.set_count = 1;
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_STAY, -1));
	EXPECT_EQ(s.where, WHERE_USER_ONE);
}

// A new set of several CPUs while the client holds one: what it held is
// gone with it, and the same look decides anew, within the new set.
TEST(CpuRule, ANewSetEndsTheHoldAndTheLookDecidesAnew)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = held_on(1, in);
	in = with_idle(sample_at(s.next_ms), {});
	in.new_set = true;
	in.set = cpus_of({2, 3});
	in.set_count = 2;
	in.here = 2;
	t_cpu_action a = cpu_look(&s, &in);
	EXPECT_TRUE(same(a, ACT_HOLD, 2)) << a.act << " " << a.cpu;
	EXPECT_EQ(s.held, 2);

	s = held_on(1, sample_at(k_t0));
	in = with_idle(sample_at(s.next_ms), {3});
	in.new_set = true;
	in.set = cpus_of({2, 3});
	in.set_count = 2;
	in.here = 2;
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_MOVE, 3));
	EXPECT_EQ(s.where, WHERE_SPIN);
}

// While it spins: a wait to run of a tenth of the time since the last
// look, the client's or the server's, at two looks in a row, means a CPU
// is wanted; one look alone, or two with a calm one between, does not.
// The first two looks come k_spin_first_look_ms apart, the rest
// k_spin_look_ms.
TEST(CpuRuleSpin, TwoLooksInARowWithACpuWantedEndTheSpin)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = spinning_from(in);
	int looks = 0;
	auto look = [&](bool wanted) {
		long long span = s.next_ms - in.now_ms;
		in.now_ms = s.next_ms;
		in.self_waited_ns += wanted ? span * k_ns_per_ms * k_spin_wanted_percent / 100 : 0;
		EXPECT_EQ(span,
		          looks++ < k_spin_wanted_looks ? k_spin_first_look_ms : k_spin_look_ms);
		return cpu_look(&s, &in);
	};
	look(false);
	look(true);
	EXPECT_EQ(s.where, WHERE_SPIN) << "one look ended it";
	look(false);
	look(true);
	EXPECT_EQ(s.where, WHERE_SPIN) << "the calm look between did not count";
	look(true);
	EXPECT_EQ(s.where, WHERE_HELD);
	EXPECT_EQ(s.next_ms, in.now_ms + k_cpu_look_ms);
}

// A client that would spin but is on the CPU the server sleeps on sleeps
// for the first answer: woken by the first bit, the server runs on
// another CPU where one is free, and the client then spins; where it ran
// on the client's CPU all the same, or no answer came within the first
// look, the client holds that CPU and the two share it.
TEST(CpuRuleSpin, OnTheServersCpuTheFirstAnswerTellsWhetherToSpin)
{
	struct {
		const char *what;
		int server_cpu; // after the first bit
		long answers;
		e_where where;
	} rows[] = {
	        {"the server woke on another CPU", 3, 1, WHERE_SPIN},
	        {"the server ran on the client's CPU", 1, 1, WHERE_HELD},
	        {"no answer within the first look", 1, 0, WHERE_HELD},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_sample in = sample_at(k_t0);
		in.server_cpu = 1;
		t_cpu_state s = cpu_start();
		cpu_turn(&s, &in);
		ASSERT_EQ(s.where, WHERE_PROBE);
		EXPECT_FALSE(cpu_look_due(&s, k_t0, 0));
		EXPECT_TRUE(cpu_look_due(&s, k_t0, 1)) << "no look at the first answer";
		in.answers = row.answers;
		in.now_ms = row.answers > 0 ? k_t0 : s.next_ms;
		// Its count of run time may lag behind: only where it answered
		// from counts.
		in.server_cpu = row.server_cpu;
		t_cpu_action a = cpu_look(&s, &in);
		EXPECT_EQ(s.where, row.where);
		EXPECT_TRUE(row.where == WHERE_HELD ? same(a, ACT_HOLD, 1) : same(a, ACT_STAY, -1));
	}
}

// A spin whose server answers from the client's CPU all the same (it went
// there since) ends at once: each bit would wait for the client's look to
// give up. Before any answer, a server still asleep on the client's CPU
// says nothing.
TEST(CpuRuleSpin, AServerThatAnswersFromTheClientsCpuEndsTheSpinAtOnce)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = spinning_from(in);
	in.now_ms = s.next_ms;
	in.server_cpu = in.here;
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_STAY, -1));
	EXPECT_EQ(s.where, WHERE_SPIN);
	in.now_ms = s.next_ms;
	in.answers = 1;
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_HOLD, in.here));
	EXPECT_EQ(s.where, WHERE_HELD);
}

// Falling back, the two share the CPU that is not wanted: the server's
// where the client's is wanted (or both), the client's where only the
// server's is. Counts it cannot read end the spin too.
TEST(CpuRuleSpin, TheFallBackSharesTheCpuThatIsNotWanted)
{
	struct {
		const char *what;
		bool self_wanted;
		bool server_wanted;
		bool counts_ok;
		int held;
	} rows[] = {
	        {"the client's CPU wanted", true, false, true, 0},
	        {"both wanted", true, true, true, 0},
	        {"the server's CPU wanted", false, true, true, 1},
	        {"counts unreadable", false, false, false, 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_sample in = sample_at(k_t0);
		t_cpu_state s = spinning_from(in);
		t_cpu_action a = {ACT_STAY, -1};
		for (int i = 0; i < k_spin_wanted_looks; i++) {
			in.now_ms = s.next_ms;
			in.self_waited_ns += row.self_wanted ? k_spin_look_ms * k_ns_per_ms : 0;
			in.server_waited_ns += row.server_wanted ? k_spin_look_ms * k_ns_per_ms : 0;
			in.counts_ok = row.counts_ok;
			a = cpu_look(&s, &in);
			if (s.where != WHERE_SPIN)
				break;
		}
		EXPECT_TRUE(same(a, ACT_HOLD, row.held)) << a.act << " " << a.cpu;
		EXPECT_EQ(s.held, row.held);
	}
}

// After a fall-back the client spins again only once a CPU is free, and
// not within a pause that each fall-back doubles.
TEST(CpuRuleSpin, EachFallBackDoublesThePauseBeforeItSpinsAgain)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = spinning_from(in);
	long long pause = k_spin_pause_first_ms;
	for (int round = 0; round < 3; round++, pause *= 2) {
		SCOPED_TRACE("fall-back " + std::to_string(round + 1));
		while (s.where == WHERE_SPIN) {
			in.now_ms = s.next_ms;
			in.self_waited_ns += k_spin_look_ms * k_ns_per_ms;
			cpu_look(&s, &in);
		}
		long long fell_at = in.now_ms;
		// Free CPUs at every look from now on, and the server with it.
		in = with_idle(in, {3});
		in.server_with = true;
		while (s.where != WHERE_SPIN) {
			in.now_ms = s.next_ms;
			in.self_ran_ns += k_cpu_look_ms * k_ns_per_ms;
			cpu_look(&s, &in);
			ASSERT_LT(in.now_ms - fell_at, 100 * pause) << "it never spun again";
		}
		EXPECT_GE(in.now_ms - fell_at, pause) << "it spun again within the pause";
		EXPECT_LT(in.now_ms - fell_at, pause + k_cpu_look_ms);
		in.idle_known = false;
	}
}

// Held where the server follows, two that alone keep their CPU all but
// busy: a look at which they ran for less than three quarters of the time
// finds the CPU taken, and the client lets go of it where another CPU
// was idle, and then holds where the scheduler puts it; where none was,
// it stays (a move would only make it wait to run elsewhere). Not
// crowded, it spins on the idle CPU instead.
TEST(CpuRuleHeld, ACrowdedCpuIsLeftOnlyForAnIdleOne)
{
	struct {
		const char *what;
		long long pair_ran_percent;
		bool known; // the idle CPUs
		std::initializer_list<int> idle;
		e_where where;
	} rows[] = {
	        {"the pair ran all but all the time", 95, true, {3}, WHERE_SPIN},
	        {"crowded, another CPU idle", k_pair_busy_percent - 1, true, {3}, WHERE_LOOSE},
	        {"crowded, no other CPU idle", k_pair_busy_percent - 1, true, {1}, WHERE_HELD},
	        {"crowded, nothing known of the others",
	         k_pair_busy_percent - 1,
	         false,
	         {3},
	         WHERE_HELD},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_sample in = sample_at(k_t0);
		in.here = 1;
		t_cpu_state s = held_on(1, in);
		in.server_with = true;
		// The first look with the server there starts the count.
		in.now_ms = s.next_ms;
		cpu_look(&s, &in);
		in.now_ms = s.next_ms;
		long long span = k_cpu_look_ms * k_ns_per_ms;
		in.self_ran_ns += span * row.pair_ran_percent / 200;
		in.server_ran_ns += span * row.pair_ran_percent / 200;
		in.idle_known = row.known;
		in.idle = cpus_of(row.idle);
		t_cpu_action a = cpu_look(&s, &in);
		EXPECT_EQ(s.where, row.where);
		if (row.where != WHERE_SPIN) {
			EXPECT_TRUE(same(a, row.where == WHERE_LOOSE ? ACT_RELEASE : ACT_STAY, -1));
		}
		if (row.where == WHERE_LOOSE) {
			EXPECT_EQ(s.left, 1);
			// At the next look it holds where the scheduler put it.
			in.now_ms = s.next_ms;
			in.here = 3;
			in.idle = cpus_of({});
			EXPECT_TRUE(same(cpu_look(&s, &in), ACT_HOLD, 3));
		}
	}
}

// Alone on the CPU it holds (the server does not follow), the client
// mostly sleeps: a wait to run of a fifth of the time means the CPU is
// taken; and a wait of three quarters, with or without the server, means
// it can hardly run there at all (a real-time process has it), and it
// leaves even where no other CPU is idle. A look just after the server
// came or went judges by the second alone.
TEST(CpuRuleHeld, AloneItLeavesAtAFifthWaitedAndAnywhereAtThreeQuarters)
{
	struct {
		const char *what;
		bool server_with;
		long long waited_percent;
		std::initializer_list<int> idle;
		e_where where;
	} rows[] = {
	        {"alone, waited little", false, k_self_crowded_percent - 1, {}, WHERE_HELD},
	        {"alone, waited a fifth", false, k_self_crowded_percent, {3}, WHERE_LOOSE},
	        {"alone, waited a fifth, nothing idle",
	         false,
	         k_self_crowded_percent,
	         {},
	         WHERE_HELD},
	        {"starved, nothing idle", false, k_starved_percent, {}, WHERE_LOOSE},
	        {"starved beside the server, nothing idle",
	         true,
	         k_starved_percent,
	         {},
	         WHERE_LOOSE},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_cpu_sample in = sample_at(k_t0);
		t_cpu_state s = held_on(1, in);
		in.server_with = row.server_with;
		in.now_ms = s.next_ms;
		cpu_look(&s, &in);
		in.now_ms = s.next_ms;
		long long span = k_cpu_look_ms * k_ns_per_ms;
		in.self_waited_ns += span * row.waited_percent / 100;
		// Beside the server, the pair kept the CPU busy.
		in.self_ran_ns += row.server_with ? span : 0;
		in = with_idle(in, row.idle);
		cpu_look(&s, &in);
		EXPECT_EQ(s.where, row.where);
	}

	// The server has just come: a fifth waited alone is no longer
	// judged (the client spins on the free CPU instead of leaving), a
	// starved client still is.
	for (long long percent : {k_self_crowded_percent, k_starved_percent}) {
		t_cpu_sample in = sample_at(k_t0);
		t_cpu_state s = held_on(1, in);
		in.now_ms = s.next_ms;
		cpu_look(&s, &in);
		in.now_ms = s.next_ms;
		in.server_with = true;
		in.self_ran_ns += k_cpu_look_ms * k_ns_per_ms;
		in.self_waited_ns += k_cpu_look_ms * k_ns_per_ms * percent / 100;
		in = with_idle(in, {3});
		cpu_look(&s, &in);
		EXPECT_EQ(s.where, percent == k_starved_percent ? WHERE_LOOSE : WHERE_SPIN)
		        << percent << " %";
	}
}

// Each move away waits twice as long as the last before the next, from
// k_move_gap_first_ms, and the CPU it left is not held again within that
// wait: a client crowded at every look holds and leaves less and less.
TEST(CpuRuleHeld, EachMoveWaitsTwiceAsLongAndTheCpuLeftIsNotTakenBack)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = held_on(1, in);
	in = with_idle(in, {});
	long long gap = k_move_gap_first_ms;
	long long last_move = -1;
	int moves = 0;
	while (moves < 4) {
		in.now_ms = s.next_ms;
		// Alone and starved, at every look.
		in.self_waited_ns += k_cpu_look_ms * k_ns_per_ms;
		int was = s.held;
		t_cpu_action a = cpu_look(&s, &in);
		if (a.act == ACT_RELEASE) {
			if (last_move >= 0) {
				EXPECT_GE(in.now_ms - last_move, gap / 2);
				EXPECT_LT(in.now_ms - last_move, gap / 2 + 2 * k_cpu_look_ms);
			}
			last_move = in.now_ms;
			gap = s.gap_ms;
			moves++;
			// The scheduler puts it back on the CPU it left: not held
			// again within the pause.
			in.now_ms = s.next_ms;
			in.here = was;
			EXPECT_TRUE(same(cpu_look(&s, &in), ACT_STAY, -1));
			EXPECT_EQ(s.where, WHERE_LOOSE);
			in.here = was == 1 ? 2 : 1;
		}
	}
	EXPECT_EQ(gap, k_move_gap_first_ms << 4);
}

// Sharing and not crowded, a free CPU at a look: the client spins there,
// giving back its set where it is free itself, moving otherwise.
TEST(CpuRuleHeld, AFreeCpuAtALookMakesItSpin)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = held_on(1, in);
	in.server_with = true;
	in.now_ms = s.next_ms;
	in.self_ran_ns += k_cpu_look_ms * k_ns_per_ms;
	in = with_idle(in, {1, 3});
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_RELEASE, -1));
	EXPECT_EQ(s.where, WHERE_SPIN);

	s = held_on(1, sample_at(k_t0));
	in.now_ms = s.next_ms;
	in = with_idle(in, {3});
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_MOVE, 3));
	EXPECT_EQ(s.where, WHERE_SPIN);
}

// A move or a hold the kernel refused leaves the client loose, holding
// nothing, and the next look holds where it is.
TEST(CpuRule, ARefusedActLeavesItLoose)
{
	t_cpu_sample in = sample_at(k_t0);
	t_cpu_state s = held_on(1, in);
	cpu_act_failed(&s);
	EXPECT_EQ(s.where, WHERE_LOOSE);
	EXPECT_EQ(s.held, -1);
	in.now_ms = s.next_ms;
	in = with_idle(in, {});
	EXPECT_TRUE(same(cpu_look(&s, &in), ACT_HOLD, 1));
}
