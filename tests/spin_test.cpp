// The pair that spins: while a CPU of the client's set other than the
// server's is free, the client moves there, holds no single CPU and
// keeps looking for each answer, and the server, following nobody,
// watches for each bit on its own; once another process wants either
// CPU, the two share one and sleep, and they spin again once the CPUs
// are free. A client held to one CPU never spins, and a set given to a
// spinning client is kept.
//
// What a test reads, every k_look_every_ms, from /proc: where each runs
// and may run, and how often the client went to sleep of its own:
// sleeping for each answer, it does so about seven times a character;
// spinning, next to never. These tests need the two CPUs they choose to
// stay free, so no other test of the suite runs beside them, and their
// looks are light: on a machine of two CPUs the test's own work shares
// them with the pair, and looks that read the whole output every few ms
// (a sanitized test, all the more) kept the CPUs wanted, so that the pair
// rightly never spun. Where other work keeps the CPUs busy all the same,
// a test asserts the branch of the rule that applies there.

#include "cpus.h"

#include <ctime>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The longest message a client takes: long enough for every step of a
// test, on a slow machine too.
constexpr size_t k_long = 131071;
// The shortest span a test judges the pair's way of waiting over.
constexpr long long k_span_ms = 50;
// How often a test looks at the pair.
constexpr int k_look_every_ms = 10;

// The pair at one moment.
struct s_look {
	long long ms;
	size_t body; // bytes the server had written
	std::set<int> client_cpus;
	std::set<int> server_cpus;
	int client_cpu; // where each last ran
	int server_cpu;
	long sleeps;                 // the client's voluntary context switches
	long long pair_ticks;        // the CPU time of both
	std::vector<long long> busy; // each CPU's busy time
};
typedef struct s_look t_look;

// The bytes the server has written past its PID line of head bytes,
// from the size of its output alone.
size_t body_size(const t_child &s, size_t head)
{
	struct stat st;
	if (stat(s.out_path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < head)
		return 0;
	return static_cast<size_t>(st.st_size) - head;
}

t_look look_at(const t_child &cl, const t_child &s, size_t head)
{
	return {clock_ms(),        body_size(s, head),
	        cpus_of(cl.pid),   cpus_of(s.pid),
	        last_cpu(cl.pid),  last_cpu(s.pid),
	        sleeps_of(cl.pid), cpu_ticks(cl.pid) + cpu_ticks(s.pid),
	        busy_ticks()};
}

size_t chars_between(const t_look &a, const t_look &b)
{
	return b.body - a.body;
}

// From a to b the client spun beside a watching server: it held no single
// CPU, ran apart from the server, which did not follow it, and went to
// sleep for next to no answer.
bool spun(const t_look &a, const t_look &b)
{
	size_t chars = chars_between(a, b);
	return chars >= 100 && b.client_cpus.size() > 1 && a.client_cpus == b.client_cpus &&
	       b.server_cpus != std::set<int>{b.client_cpu} && b.client_cpu != b.server_cpu &&
	       static_cast<size_t>(b.sleeps - a.sleeps) * 2 < chars;
}

// From a to b the client slept for its answers.
bool slept_for_answers(const t_look &a, const t_look &b)
{
	size_t chars = chars_between(a, b);
	return chars >= 20 && static_cast<size_t>(b.sleeps - a.sleeps) >= 2 * chars;
}

// From a to b the two shared one CPU, held there both, and the client
// slept for its answers.
bool shared(const t_look &a, const t_look &b)
{
	return a.client_cpus.size() == 1 && a.client_cpus == b.client_cpus &&
	       b.server_cpus == b.client_cpus && slept_for_answers(a, b);
}

// Looks at the pair until what(a, b) holds for a span of k_span_ms, the
// client ends (it is then reaped), or timeout_ms pass; true in the first
// case. looks keeps every look.
bool watch_pair(t_child &cl, const t_child &s,
                const std::function<bool(const t_look &, const t_look &)> &what,
                std::vector<t_look> *looks, int timeout_ms)
{
	const size_t head = pid_of(s).size() + 1;
	const struct timespec every = {0, k_look_every_ms * 1000000L};
	for (long long end = clock_ms() + timeout_ms; clock_ms() < end;
	     nanosleep(&every, nullptr)) {
		t_look now = look_at(cl, s, head);
		if (wait_exit(cl, 0) || now.client_cpus.empty() || now.sleeps < 0)
			return false;
		looks->push_back(now);
		for (size_t i = looks->size(); i-- > 0;)
			if (now.ms - (*looks)[i].ms >= k_span_ms) {
				if (what((*looks)[i], now))
					return true;
				break;
			}
	}
	return false;
}

// Of the CPU time on cpus from the first look to the last, the share
// that was neither the client's nor the server's, in percent of one CPU.
long long others_percent(const std::vector<t_look> &looks, const std::set<int> &cpus)
{
	if (looks.size() < 2)
		return 0;
	const t_look &a = looks.front();
	const t_look &b = looks.back();
	long long busy = 0;
	for (int c : cpus)
		if (static_cast<size_t>(c) < a.busy.size() &&
		    static_cast<size_t>(c) < b.busy.size())
			busy += b.busy[static_cast<size_t>(c)] - a.busy[static_cast<size_t>(c)];
	long long hundredths = (b.ms - a.ms) / 10;
	return hundredths > 0 ? (busy - (b.pair_ticks - a.pair_ticks)) * 100 / hundredths : 0;
}

std::string story(const std::vector<t_look> &looks)
{
	std::string text;
	for (size_t i = 0; i < looks.size(); i++) {
		const t_look &l = looks[i];
		if (i > 0 && l.client_cpus == looks[i - 1].client_cpus &&
		    l.server_cpus == looks[i - 1].server_cpus && i + 1 != looks.size())
			continue;
		text += std::to_string(l.ms - looks[0].ms) + " ms: " + std::to_string(l.body) +
		        " bytes, client on " + std::to_string(l.client_cpu) + " of " +
		        list_of(l.client_cpus) + ", server on " + std::to_string(l.server_cpu) +
		        " of " + list_of(l.server_cpus) + ", client slept " +
		        std::to_string(l.sleeps) + " times\n";
	}
	return text;
}

// Two CPUs of the test's set that nothing ran on for 100 ms, or none.
std::set<int> two_idle(const std::vector<int> &cpus)
{
	std::vector<long long> before = busy_ticks();
	const struct timespec look = {0, 100000000};
	nanosleep(&look, nullptr);
	std::vector<long long> after = busy_ticks();
	std::set<int> idle;
	for (int c : cpus) {
		size_t i = static_cast<size_t>(c);
		if (i < before.size() && i < after.size() && after[i] - before[i] <= 1 &&
		    idle.size() < 2)
			idle.insert(c);
	}
	return idle.size() == 2 ? idle : std::set<int>{};
}

} // namespace

// Both held to two CPUs that are free: the pair spins. A busy loop that
// comes to the client's CPU makes the two share one CPU and sleep, the
// other where it is idle; once the loop has gone, they spin again. Where
// other work keeps the machine's CPUs busy, the test holds the pair to
// two of them all the same, and shows the sharing alone.
TEST_F(Cpus, ThePairSpinsWhileTwoCpusAreFreeAndSharesOneWhileEitherIsWanted)
{
	std::set<int> pair = two_idle(cpus);
	const bool free = !pair.empty();
	if (!free)
		pair = {cpus[0], cpus[1]};
	t_child &s = server_on(pair);
	const std::vector<std::string> argv = {"/usr/bin/taskset", "-c",
	                                       list_of(pair),      k_client,
	                                       pid_of(s),          seven_bit_text(k_long, 21)};
	t_child *first = &spawn(argv);
	std::vector<t_look> looks;

	bool spinning = free && watch_pair(*first, s, spun, &looks, 20000);
	bool busy_meanwhile = others_percent(looks, pair) > 10;
	if (free && !busy_meanwhile) {
		ASSERT_TRUE(spinning) << "it never spun on CPUs " << list_of(pair) << "\n"
		                      << story(looks);
	}
	// Where the CPUs were wanted all along, the whole message may have
	// gone meanwhile: another shows the sharing.
	t_child &cl = first->reaped ? spawn(argv) : *first;

	const int wanted = spinning ? looks.back().client_cpu : last_cpu(cl.pid);
	t_loops loops;
	loops.start_on(wanted);
	t_busy_watch busy;
	std::vector<t_look> beside_loop;
	EXPECT_TRUE(watch_pair(
	        cl, s,
	        [&](const t_look &a, const t_look &b) {
		        busy.look();
		        return shared(a, b);
	        },
	        &beside_loop, 20000))
	        << "it did not share one CPU once CPU " << wanted << " was wanted\n"
	        << story(beside_loop);
	if (busy.idle_elsewhere(pair, wanted)) {
		EXPECT_EQ(beside_loop.back().client_cpus, without(pair, wanted))
		        << "they should share the CPU that is not wanted\n"
		        << story(beside_loop);
	}
	loops.end();

	if (spinning) {
		std::vector<t_look> after_loop;
		bool spins_again = watch_pair(cl, s, spun, &after_loop, 20000);
		if (spins_again || others_percent(after_loop, pair) <= 10) {
			EXPECT_TRUE(spins_again) << "it did not spin again once the loop had gone\n"
			                         << story(after_loop);
		}
	}
	kill_child(cl);
	kill_child(s);
}

// A short message is over before a look at the CPUs could tell they are
// free, so a client that started without waiting to run spins from its
// first bit, where the whole machine had two CPUs to spare as it started;
// where it had not, it sleeps for each answer. Sleeping, it goes to sleep
// some 98 times for "Hello, world!"; spinning, next to never. Started as
// real-time processes (as root), the client and the server wait for no
// other process whatever the machine runs, and the client's looks find
// no CPU wanted; the server is held to one CPU, the client to the
// others. The test reads how many threads the machine runs just before
// and just after each client's start, and judges a client by the rule
// only where both readings agree.
TEST_F(Cpus, AShortMessageThatStartedWithoutWaitingSpinsWhereTheMachineHasRoom)
{
	NEED_THREE_CPUS();
	if (geteuid() != 0)
		SKIP_ON_THIS_MACHINE("needs root, to start the client as a real-time process");
	t_child &s = start_server("/usr/bin/chrt", {"-f", "1", "/usr/bin/taskset", "-c",
	                                            std::to_string(cpus[0]), k_server});
	const std::set<int> rest(cpus.begin() + 1, cpus.end());
	const std::string msg = "Hello, world!";
	const long bits = static_cast<long>(msg.size() + 1) * 7;
	const long machine = static_cast<long>(busy_ticks().size());
	std::string seen;
	int judged = 0;
	for (int round = 0; round < 20 && judged < 3; round++) {
		// Beside this test's own thread, which reads; the client is one
		// more.
		long before = procs_running() - 1;
		// Started from a real-time thread, the client is one from its
		// fork on, and waits for no other process before its exec either.
		struct sched_param fifo = {};
		fifo.sched_priority = 1;
		struct sched_param other = {};
		ASSERT_EQ(sched_setscheduler(0, SCHED_FIFO, &fifo), 0);
		t_child &cl =
		        spawn({"/usr/bin/taskset", "-c", list_of(rest), k_client, pid_of(s), msg});
		sched_setscheduler(0, SCHED_OTHER, &other);
		long after = procs_running() - 1;
		siginfo_t info;
		ASSERT_TRUE(wait_for(
		        [&] {
			        info.si_pid = 0;
			        return waitid(P_PID, static_cast<id_t>(cl.pid), &info,
			                      WEXITED | WNOWAIT | WNOHANG) == 0 &&
			               info.si_pid == cl.pid;
		        },
		        10000));
		long sleeps = sleeps_of(cl.pid);
		ASSERT_TRUE(wait_exit(cl, 10000));
		ASSERT_EQ(exit_code(cl), 0) << err_of(cl);
		seen += "others running " + std::to_string(before) + " and " +
		        std::to_string(after) + ", client slept " + std::to_string(sleeps) +
		        " times\n";
		// The client counts the others as it starts, between the two
		// readings; the second has it among them. A margin of one each
		// way.
		bool room = before <= machine - 3 && after - 1 <= machine - 3;
		bool crowded = before >= machine && after - 1 >= machine;
		if (!room && !crowded)
			continue;
		judged++;
		if (room) {
			EXPECT_LT(sleeps * 2, bits)
			        << "it slept for its answers on a machine with room\n"
			        << seen;
		} else {
			EXPECT_GE(sleeps * 2, bits) << "it spun on a machine without room\n"
			                            << seen;
		}
	}
	EXPECT_EQ(messages_of(body_of(s)).back(), msg);
	if (judged == 0)
		GTEST_SKIP()
		        << "the machine's load lay at the bound, or moved, at every start (the "
		           "unit tests hold the rule)\n"
		        << seen;
}

// A client the user held to one CPU sleeps for its answers there, even
// with the server on another CPU and its own CPU free as it waited for
// its turn.
TEST_F(Cpus, AClientHeldToOneCpuNeverSpins)
{
	const int a = cpus[0], b = cpus[1];
	t_child &s = server_on({a});
	std::string lock = lock_dir();
	int ahead = hold_ticket(lock, s);
	ASSERT_GE(ahead, 0);
	const std::string msg = seven_bit_text(5000, 22);
	t_child &cl =
	        spawn({"/usr/bin/taskset", "-c", std::to_string(b), k_client, pid_of(s), msg});
	// Waits behind the ticket for longer than a look at the CPUs.
	ASSERT_TRUE(
	        wait_for([&] { return sleeps_of(cl.pid) > 0 && blocked_locking(cl.pid); }, 10000));
	long long waiting_since = clock_ms();
	ASSERT_TRUE(wait_for([&] { return clock_ms() - waiting_since >= 200; }, 10000));
	give_up_ticket(lock, s, ahead);
	std::vector<t_look> looks;
	EXPECT_FALSE(watch_pair(
	        cl, s,
	        [](const t_look &x, const t_look &y) {
		        return chars_between(x, y) >= 100 &&
		               static_cast<size_t>(y.sleeps - x.sleeps) * 2 < chars_between(x, y);
	        },
	        &looks, 60000))
	        << "it spun on CPU " << b << "\n"
	        << story(looks);
	ASSERT_TRUE(wait_transfer(cl, s));
	EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
	EXPECT_EQ(messages_of(body_of(s)).back(), msg);
}

// A taskset on a spinning client is kept: given one CPU, the one it spins
// on, it stays there, and, held to one, sleeps for its answers there (the
// server, held by the user to the other CPU, cannot join it). Where other
// work keeps the CPUs busy and the client does not spin, the set is given
// to it as it shares one all the same.
TEST_F(Cpus, ASetGivenToASpinningClientIsKept)
{
	std::set<int> pair = two_idle(cpus);
	const bool free = !pair.empty();
	if (!free)
		pair = {cpus[0], cpus[1]};
	t_child &s = server_on({*pair.begin()});
	const std::vector<std::string> argv = {"/usr/bin/taskset", "-c",
	                                       list_of(pair),      k_client,
	                                       pid_of(s),          seven_bit_text(k_long, 23)};
	t_child *first = &spawn(argv);
	std::vector<t_look> looks;
	bool spinning = free && watch_pair(*first, s, spun, &looks, 20000);
	if (free && others_percent(looks, pair) <= 10) {
		ASSERT_TRUE(spinning) << story(looks);
	}
	t_child &cl = first->reaped ? spawn(argv) : *first;
	const int given = spinning ? looks.back().client_cpu : *pair.rbegin();
	ASSERT_TRUE(set_cpus(cl.pid, {given}));
	std::vector<t_look> after;
	bool slept = watch_pair(
	        cl, s,
	        [&](const t_look &x, const t_look &y) {
		        EXPECT_EQ(y.client_cpus, std::set<int>{given}) << story(after);
		        return slept_for_answers(x, y);
	        },
	        &after, 20000);
	EXPECT_TRUE(slept) << "it did not sleep for its answers on CPU " << given << "\n"
	                   << story(after);
	kill_child(cl);
	kill_child(s);
}

// A spinning client that cannot share a CPU with the server (the user
// held the server to a, the client to b and c) stops spinning once a
// busy loop comes to its CPU, and sleeps for its answers: the other CPU
// it may use is busy too. Where other work keeps the CPUs busy and it
// does not spin at first, it sleeps beside the loop all the same.
TEST_F(Cpus, AClientThatCannotJoinTheServerStopsSpinningWhereItsCpuIsWanted)
{
	NEED_THREE_CPUS();
	std::set<int> pair = two_idle(cpus);
	const bool free = !pair.empty();
	if (!free)
		pair = {cpus[0], cpus[1]};
	const int a = *pair.begin(), b = *pair.rbegin();
	int c = -1;
	for (int cpu : cpus)
		if (!pair.count(cpu) && c < 0)
			c = cpu;
	t_loops elsewhere;
	elsewhere.start_on(c);
	t_child &s = server_on({a});
	const std::vector<std::string> argv = {"/usr/bin/taskset", "-c",
	                                       list_of({b, c}),    k_client,
	                                       pid_of(s),          seven_bit_text(k_long, 24)};
	t_child *first = &spawn(argv);
	std::vector<t_look> looks;
	bool spinning = free && watch_pair(*first, s, spun, &looks, 20000);
	if (free && others_percent(looks, {a, b}) <= 10) {
		ASSERT_TRUE(spinning) << story(looks);
	}
	t_child &cl = first->reaped ? spawn(argv) : *first;
	t_loops here;
	here.start_on(spinning ? looks.back().client_cpu : last_cpu(cl.pid));
	std::vector<t_look> beside_loop;
	EXPECT_TRUE(watch_pair(cl, s, slept_for_answers, &beside_loop, 20000))
	        << "it kept spinning on a CPU a busy loop wants\n"
	        << story(beside_loop);
	kill_child(cl);
	kill_child(s);
}
