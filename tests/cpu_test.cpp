// Where the programs run while a message travels, when they share one
// CPU. The client here is the one that never spins (client_colocated),
// which is the shipped client wherever no second CPU is free: it holds
// the CPU it is on, lets go of one that another process keeps busy,
// waits longer before each move, does not take back at once the CPU it
// left, and keeps a quiet one. (spin_test.cpp has the pair that spins on
// two free CPUs.) The server follows a sender held to one CPU, only
// within the CPUs it may use, keeps off a CPU where it cannot run, and
// goes back to its set when the message ends. Both keep a set the user
// gives them while they run. The placement, and how long a process
// waited to run, are read from /proc; each window a test looks through
// is counted in the programs' own steps (bytes written, moves made), and
// its deadline is a safety net.

#include "cpus.h"
#include "placement.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// The longest message a client takes: long enough for any step of a test
// to come before its end, on a slow machine too.
constexpr size_t k_long = 131071;

// What a process's CPUs and its wait to run were, every few ms.
struct s_sample {
	long long ms;
	std::set<int> cpus;
	long long waited_ns;
};
typedef struct s_sample t_sample;

// Samples the process until done(samples so far) says so, or timeout_ms
// have passed; stops when it has gone.
std::vector<t_sample>
sample(pid_t pid, const std::function<bool(const std::vector<t_sample> &)> &done, int timeout_ms)
{
	std::vector<t_sample> samples;
	wait_for(
	        [&] {
		        t_sample s = {clock_ms(), cpus_of(pid), waited_ns(pid)};
		        if (s.cpus.empty() || s.waited_ns < 0)
			        return true;
		        samples.push_back(s);
		        return done(samples);
	        },
	        timeout_ms);
	return samples;
}

// The samples at which the process let go of the one CPU it held.
std::vector<size_t> let_gos(const std::vector<t_sample> &samples)
{
	std::vector<size_t> at;
	for (size_t i = 1; i < samples.size(); i++)
		if (samples[i - 1].cpus.size() == 1 && samples[i].cpus.size() > 1)
			at.push_back(i);
	return at;
}

std::string placements(const std::vector<t_sample> &samples)
{
	std::string text;
	for (size_t i = 0; i < samples.size(); i++)
		if (i == 0 || samples[i].cpus != samples[i - 1].cpus)
			text += std::to_string(samples[i].ms - samples[0].ms) +
			        " ms: " + list_of(samples[i].cpus) + "\n";
	return text;
}

} // namespace

// The server's own set is {a, b}; senders held to b, to c (outside it),
// and not held at all.
TEST_F(Cpus, TheServerFollowsASenderHeldToOneCpuOnlyWithinItsOwnSet)
{
	const int a = cpus[0], b = cpus[1];
	struct {
		const char *what;
		int sender_cpu; // -1: not held
		bool followed;
	} rows[] = {
	        {"held to a CPU of the server's", b, true},
	        {"not held to one CPU", -1, false},
	        {"held to a CPU outside the server's set", cpus.size() > 2 ? cpus[2] : -2, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		if (row.sender_cpu == -2)
			NEED_THREE_CPUS();
		t_child &s = server_on({a, b});
		size_t before = body_of(s).size();
		t_child &sender =
		        row.sender_cpu >= 0
		                ? sender_on(s, row.sender_cpu)
		                : spawn({k_fake_client, pid_of(s), "slow", "--gap-ms", "20"});
		std::set<int> seen;
		ASSERT_TRUE(wait_for(
		        [&] {
			        std::set<int> now = cpus_of(s.pid);
			        seen.insert(now.size() == 1 ? *now.begin() : -1);
			        for (int cpu : now)
				        EXPECT_TRUE(cpu == a || cpu == b)
				                << "the server took CPU " << cpu;
			        return body_of(s).size() >= before + 5;
		        },
		        20000));
		ASSERT_TRUE(wait_exit(sender, 10000));
		EXPECT_EQ(exit_code(sender), 0);
		EXPECT_EQ(seen.count(b) == 1, row.followed);
		// Back to its own set once the message has ended.
		EXPECT_TRUE(wait_for(
		        [&] {
			        return cpus_of(s.pid) == std::set<int>{a, b};
		        },
		        5000))
		        << list_of(cpus_of(s.pid));
		kill_child(s);
	}
}

// A client whose turn comes at once, too early for a look at the idle
// CPUs, and that does not spin, holds the CPU it is on, where the kernel
// started it: a move would make it wait to run on a CPU that may be
// busy. The server follows it there, from each of three CPUs it last ran
// on (put there by a sender held to each in turn).
TEST_F(Cpus, AClientWhoseTurnComesAtOnceHoldsItsCpuAndTheServerFollows)
{
	NEED_THREE_CPUS();
	t_child &s = start_server(k_server_long_tick);
	for (int i = 0; i < 3; i++) {
		const int where = cpus[static_cast<size_t>(i)];
		SCOPED_TRACE("the server last on CPU " + std::to_string(where));
		size_t before = body_of(s).size();
		t_child &sender = sender_on(s, where, "x");
		ASSERT_TRUE(wait_exit(sender, 10000));
		ASSERT_TRUE(wait_body(s, before + 2, 5000));
		t_child &cl = spawn({k_client_colocated, pid_of(s), seven_bit_text(20000, 3)});
		int held = held_cpu(cl.pid);
		ASSERT_GE(held, 0);
		EXPECT_TRUE(wait_for(
		        [&] { return wait_exit(cl, 0) || cpus_of(s.pid) == std::set<int>{held}; },
		        20000))
		        << "the server did not follow the client to CPU " << held;
		ASSERT_TRUE(wait_transfer(cl, s));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
	}
}

// A set the user gives a client while it waits for its turn is its own
// from then on, also when the server has moved meanwhile: at its turn it
// holds a CPU of that set, and never takes one outside it.
TEST_F(Cpus, ASetGivenToAClientInItsWaitIsKept)
{
	NEED_THREE_CPUS();
	struct {
		const char *what;
		bool server_moves;
	} rows[] = {
	        {"the server stays", false},
	        {"the server moved", true},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_child &s = start_server();
		t_child &ahead = spawn({k_client_colocated, pid_of(s), seven_bit_text(60000, 5)});
		int ahead_on = held_cpu(ahead.pid);
		ASSERT_GE(ahead_on, 0);
		t_child &cl = spawn({k_client_colocated, pid_of(s), seven_bit_text(60000, 9)});
		ASSERT_TRUE(wait_for([&] { return blocked_locking(cl.pid); }, 10000));
		std::set<int> allowed;
		for (int c : cpus)
			if (c != ahead_on && allowed.size() < 2)
				allowed.insert(c);
		ASSERT_TRUE(set_cpus(cl.pid, allowed));
		if (row.server_moves) {
			const int to = *allowed.begin();
			ASSERT_TRUE(set_cpus(s.pid, {to}));
			ASSERT_TRUE(wait_for([&] { return last_cpu(s.pid) == to; }, 10000));
		}
		ASSERT_FALSE(wait_exit(ahead, 0)) << "the client ahead ended during the wait";
		kill_child(ahead);
		std::set<int> outside;
		auto look = [&] {
			for (int c : cpus_of(cl.pid))
				if (!allowed.count(c))
					outside.insert(c);
		};
		EXPECT_TRUE(wait_for(
		        [&] {
			        look();
			        std::set<int> now = cpus_of(cl.pid);
			        return wait_exit(cl, 0) ||
			               (now.size() == 1 && allowed.count(*now.begin()));
		        },
		        10000))
		        << "the client holds " << list_of(cpus_of(cl.pid)) << ", not one of "
		        << list_of(allowed);
		ASSERT_TRUE(wait_transfer(cl, s, look));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		EXPECT_TRUE(outside.empty()) << "the client took " << list_of(outside)
		                             << ", outside " << list_of(allowed);
		kill_child(s);
	}
}

// A taskset on the running server, while it follows its sender: the new
// set is the server's from then on, and it never goes back to the old,
// whether it looks again before the message ends or the message ends
// first (the sender, stopped, is killed and released at the next tick).
TEST_F(Cpus, ASetGivenToTheRunningServerIsKept)
{
	const int a = cpus[0], b = cpus[1];
	const std::set<int> given = cpus.size() > 2 ? std::set<int>{a, cpus[2]} : std::set<int>{a};
	struct {
		const char *what;
		bool ends_unseen; // the message ends before the server looks again
	} rows[] = {
	        {"the sender goes on", false},
	        {"the sender stops, and ends", true},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_child &s = server_on({a, b});
		t_child &sender = row.ends_unseen ? sender_on(s, b, "held",
		                                              {"--bits", "14", "--then", "hold"})
		                                  : sender_on(s, b, "slower message");
		if (row.ends_unseen) {
			ASSERT_TRUE(wait_output(
			        sender, [](const std::string &o) { return o == "holding\n"; },
			        10000));
		}
		ASSERT_TRUE(wait_for([&] { return cpus_of(s.pid) == std::set<int>{b}; }, 10000));
		ASSERT_TRUE(set_cpus(s.pid, given));
		if (row.ends_unseen) {
			kill_child(sender);
			// Released: the two characters it wrote are closed.
			ASSERT_TRUE(wait_body(s, 3, 10000));
			EXPECT_EQ(body_of(s), "he"s + '\0');
		} else {
			ASSERT_TRUE(wait_exit(sender, 20000));
			EXPECT_EQ(exit_code(sender), 0);
			EXPECT_EQ(body_of(s), "slower message"s + '\0');
		}
		EXPECT_TRUE(wait_for([&] { return cpus_of(s.pid) != std::set<int>{b}; }, 5000));
		EXPECT_EQ(cpus_of(s.pid), given);
		// A second sender on b, now outside the server's set, is not followed.
		t_child &second = sender_on(s, b);
		ASSERT_TRUE(wait_for(
		        [&] {
			        EXPECT_EQ(cpus_of(s.pid), given);
			        return wait_exit(second, 0);
		        },
		        20000));
		EXPECT_EQ(exit_code(second), 0);
		EXPECT_EQ(messages_of(body_of(s)).back(), "slow");
		kill_child(s);
	}
}

// A taskset on the running client, away from the CPU it holds: the new
// set is the client's from then on, and it stays within it, one CPU or
// two, busy loops on each.
TEST_F(Cpus, ASetGivenToTheRunningClientIsKept)
{
	for (size_t n : {1, 2}) {
		SCOPED_TRACE(std::to_string(n) + " CPUs given");
		if (n == 2)
			NEED_THREE_CPUS();
		t_child &s = start_server();
		const std::string msg = seven_bit_text(60000, 7);
		t_child &cl = spawn({k_client_colocated, pid_of(s), msg});
		int held = held_cpu(cl.pid);
		ASSERT_GE(held, 0);
		std::set<int> given;
		for (int c : cpus)
			if (c != held && given.size() < n)
				given.insert(c);
		ASSERT_TRUE(set_cpus(cl.pid, given));
		t_loops loops;
		for (int c : given)
			loops.start_on(c);
		// Until it has written 4000 more bytes beside the loops.
		size_t until = body_of(s).size() + 4000;
		std::vector<t_sample> seen = sample(
		        cl.pid,
		        [&](const std::vector<t_sample> &samples) {
			        EXPECT_TRUE(std::includes(given.begin(), given.end(),
			                                  samples.back().cpus.begin(),
			                                  samples.back().cpus.end()))
			                << "the client took " << list_of(samples.back().cpus)
			                << ", outside " << list_of(given);
			        return body_of(s).size() >= until;
		        },
		        60000);
		EXPECT_GE(body_of(s).size(), until) << placements(seen);
		loops.end();
		kill_child(cl);
		kill_child(s);
	}
}

// The client holds one CPU of its own set while it sends, and lets go of
// it once another process shares it, while it still sends, where another
// CPU of its set is idle (where none is, it stays: the other tests of the
// suite, or of the machine, may keep them busy): a busy loop, or one that
// works 6 ms and rests 4: sharing the CPU half and half while it works,
// it leaves the pair 10 of every 16 ms, 62 % of each look, too little for
// two that alone keep their CPU all but busy (75 %), and more than half.
// A client the user held to one CPU stays there.
TEST_F(Cpus, TheClientHoldsItsCpuAndLeavesABusyOne)
{
	struct {
		const char *what;
		int busy_ms; // of every busy_ms + idle_ms; 0: always
		int idle_ms;
	} rows[] = {
	        {"a busy loop", 0, 0},
	        {"a process that works 6 ms and rests 4", 6, 4},
	};
	t_child &s = start_server();
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_child &cl = spawn({k_client_colocated, pid_of(s), seven_bit_text(k_long, 7)});
		int held = held_cpu(cl.pid);
		ASSERT_GE(held, 0);
		t_loops loops;
		loops.start_on(held, 1, row.busy_ms, row.idle_ms);
		t_busy_watch busy;
		bool left = wait_for(
		        [&] {
			        busy.look();
			        return wait_exit(cl, 0) || cpus_of(cl.pid) != std::set<int>{held};
		        },
		        20000);
		if (!left || cl.reaped) {
			EXPECT_FALSE(
			        busy.idle_elsewhere(std::set<int>(cpus.begin(), cpus.end()), held))
			        << "the client stayed on CPU " << held << " beside " << row.what
			        << " while another CPU was idle";
		}
		loops.end();
		kill_child(cl);
	}

	const int pinned = cpus[1];
	const std::string second = seven_bit_text(20000, 8);
	t_child &user_held = spawn(
	        {"/usr/bin/taskset", "-c", std::to_string(pinned), k_client, pid_of(s), second});
	ASSERT_TRUE(wait_transfer(user_held, s, [&] {
		// Once taskset has become the client.
		std::set<int> now = cpus_of(user_held.pid);
		bool exec_done =
		        read_file("/proc/" + std::to_string(user_held.pid) + "/comm") == "client\n";
		EXPECT_TRUE(!exec_done || now.empty() || now == std::set<int>{pinned})
		        << list_of(now);
	}));
	EXPECT_EQ(exit_code(user_held), 0);
	EXPECT_EQ(messages_of(body_of(s)).back(), second);
}

// A server that cannot follow the client (held here to a CPU of its own)
// leaves it alone on the CPU it holds: a busy loop that comes there must
// still make it let go, where the other CPU of its set is idle, or it
// waits for its turn beside the loop for the rest of the message while
// that CPU is free.
TEST_F(Cpus, TheClientLeavesABusyCpuWhereTheServerDoesNotFollowIt)
{
	NEED_THREE_CPUS();
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a});
	t_child &cl = spawn({"/usr/bin/taskset", "-c", list_of({b, c}), k_client_colocated,
	                     pid_of(s), seven_bit_text(k_long, 9)});
	int held = held_cpu(cl.pid);
	ASSERT_TRUE(held == b || held == c) << held;
	t_loops loops;
	loops.start_on(held);
	t_busy_watch busy;
	bool left = wait_for(
	        [&] {
		        busy.look();
		        std::set<int> now = cpus_of(cl.pid);
		        return wait_exit(cl, 0) || (!now.empty() && now != std::set<int>{held});
	        },
	        20000);
	if (!left || cl.reaped) {
		EXPECT_FALSE(busy.idle_elsewhere({b, c}, held))
		        << "the client stayed on CPU " << held
		        << " beside a busy loop while the other "
		        << "CPU of its set was idle";
	}
	kill_child(cl);
}

// Where every CPU of its set is busy and none idle, a client that is
// crowded there stays where it is: a move would only make it wait to run
// on another busy CPU. One busy loop on each of b and c, the server held
// to a: the client holds b or c and never lets go.
TEST_F(Cpus, AClientOnBusyCpusWithNoneIdleStaysWhereItIs)
{
	NEED_THREE_CPUS();
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a});
	t_loops loops;
	loops.start_on(b);
	loops.start_on(c);
	t_child &cl = spawn({"/usr/bin/taskset", "-c", list_of({b, c}), k_client_colocated,
	                     pid_of(s), seven_bit_text(k_long, 10)});
	ASSERT_GE(held_cpu(cl.pid), 0);
	// Ten looks' worth of bytes, at the pace of the slowest look.
	size_t until = body_of(s).size() + 2000;
	std::vector<t_sample> seen = sample(
	        cl.pid,
	        [&](const std::vector<t_sample> &samples) {
		        return body_of(s).size() >= until &&
		               samples.back().ms - samples.front().ms >= 10 * k_cpu_look_ms;
	        },
	        60000);
	kill_child(cl);
	EXPECT_TRUE(let_gos(seen).empty()) << "it let go of a busy CPU for a busy one\n"
	                                   << placements(seen);
}

// A client that can hardly run where it is (here a client of nice 19
// beside busy loops, as a real-time process would leave any) leaves its
// CPU even where every other is busy. It holds a CPU again after each
// move; each move waits twice as long as the last (200 ms, 400, 800), and
// the CPU it let go of is not held again within that wait. Each of these
// times is a least one, which a loaded machine can only lengthen; the
// times the test reads are the longest the looks allow. One loop on b
// and two on c.
TEST_F(Cpus, AStarvedClientMovesLessAndLessAndDoesNotTakeBackTheCpuAtOnce)
{
	NEED_THREE_CPUS();
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a});
	t_loops loops;
	loops.start_on(b);
	loops.start_on(c, 2);
	t_child &cl = spawn({"/usr/bin/nice", "-n", "19", "/usr/bin/taskset", "-c", list_of({b, c}),
	                     k_client_colocated, pid_of(s), seven_bit_text(k_long, 10)});
	ASSERT_GE(held_cpu(cl.pid), 0);
	const size_t wanted = 4;
	std::vector<t_sample> seen = sample(
	        cl.pid,
	        [&](const std::vector<t_sample> &samples) {
		        return let_gos(samples).size() >= wanted;
	        },
	        60000);
	kill_child(cl);
	std::vector<size_t> moves = let_gos(seen);
	ASSERT_GE(moves.size(), wanted)
	        << "it let go " << moves.size() << " times: did it hold a CPU again?\n"
	        << placements(seen);
	long long pause_ms = k_move_gap_first_ms;
	for (size_t i = 0; i + 1 < moves.size(); i++, pause_ms *= 2) {
		size_t at = moves[i];
		EXPECT_GE(seen[moves[i + 1]].ms - seen[at - 1].ms, pause_ms)
		        << "moved again within " << pause_ms << " ms\n"
		        << placements(seen);
		// The CPU it left, held again.
		std::set<int> left = seen[at - 1].cpus;
		for (size_t n = at + 1; n < seen.size(); n++)
			if (seen[n].cpus == left) {
				EXPECT_GE(seen[n].ms - seen[at - 1].ms, pause_ms)
				        << "took back CPU " << list_of(left) << " within "
				        << pause_ms << " ms\n"
				        << placements(seen);
				break;
			}
	}
}

// Alone on a quiet CPU (the server is held to another), the client waits
// to run well under 1 % of the time, and keeps the CPU: each time it lets
// go (a busy process of the machine's came there), it had waited for a
// share of the 100 ms before.
TEST_F(Cpus, AClientAloneOnAQuietCpuKeepsIt)
{
	NEED_THREE_CPUS();
	const int a = cpus[0], b = cpus[1], c = cpus[2];
	t_child &s = server_on({a});
	t_child &cl = spawn({"/usr/bin/taskset", "-c", list_of({b, c}), k_client_colocated,
	                     pid_of(s), seven_bit_text(60000, 11)});
	ASSERT_GE(held_cpu(cl.pid), 0);
	size_t until = body_of(s).size() + 20000;
	std::vector<t_sample> seen = sample(
	        cl.pid, [&](const std::vector<t_sample> &) { return body_of(s).size() >= until; },
	        60000);
	for (size_t at : let_gos(seen)) {
		size_t from = at;
		while (from > 0 && seen[at].ms - seen[from].ms < 100)
			from--;
		long long span_ns = (seen[at].ms - seen[from].ms) * 1000000LL;
		EXPECT_GE((seen[at].waited_ns - seen[from].waited_ns) * 20, span_ns)
		        << "it let go at " << seen[at].ms - seen[0].ms
		        << " ms, having waited under 5 % of the time before\n"
		        << placements(seen);
	}
	kill_child(cl);
}

// A server that cannot run on its sender's CPU (here a server of the
// idle class beside a busy loop: as a real-time process would do to
// any) keeps off that CPU; the sender, moved to a free one, is followed
// there.
TEST_F(Cpus, AServerKeepsOffACpuWhereItCannotRunAndFollowsItsSenderAway)
{
	const int a = cpus[0], b = cpus[1];
	std::set<int> own = {a, b};
	if (cpus.size() > 2)
		own.insert(cpus[2]);
	t_child &s = start_server(
	        "/usr/bin/chrt", {"--idle", "0", "/usr/bin/taskset", "-c", list_of(own), k_server});
	t_child &sender = sender_on(s, b, seven_bit_text(60000, 14), {"--gap-ms", "0"});
	ASSERT_TRUE(wait_for([&] { return cpus_of(s.pid) == std::set<int>{b}; }, 10000));
	t_loops loops;
	loops.start_on(b);
	EXPECT_TRUE(wait_for(
	        [&] { return wait_exit(sender, 0) || cpus_of(s.pid) == without(own, b); }, 20000));
	EXPECT_EQ(cpus_of(s.pid), without(own, b)) << "it stayed beside the busy loop";
	NEED_THREE_CPUS();
	const int c = cpus[2];
	ASSERT_TRUE(set_cpus(sender.pid, {c}));
	EXPECT_TRUE(wait_for(
	        [&] { return wait_exit(sender, 0) || cpus_of(s.pid) == std::set<int>{c}; }, 20000));
	EXPECT_EQ(cpus_of(s.pid), std::set<int>{c}) << "it did not follow its sender to CPU " << c;
	kill_child(sender);
}

// A sender whose bits come faster than the server's watch runs out
// keeps the server watching all through its message (here a server that
// watches 10 s after each signal, and never stops for a sign of a
// crowded machine); held to one CPU in the middle of it, it is followed
// all the same, at the server's next look.
TEST_F(Cpus, ASenderHeldToOneCpuMidMessageIsFollowedThoughTheServerWatches)
{
	t_child &s = start_server(k_server_long_watch);
	// A bit every 20 us or so, answers not waited for.
	t_child &sender =
	        spawn({k_fake_client, pid_of(s), seven_bit_text(4000, 12), "--no-wait-us", "20"});
	ASSERT_TRUE(wait_body(s, 20, 10000));
	const int cpu = cpus[1];
	ASSERT_TRUE(set_cpus(sender.pid, {cpu}));
	bool followed = wait_for(
	        [&] { return wait_exit(sender, 0) || cpus_of(s.pid) == std::set<int>{cpu}; },
	        20000);
	EXPECT_TRUE(followed && !sender.reaped) << "the server did not follow the sender";
	kill_child(sender);
}
