// Peers that lie or vanish: signals whose sender information is forged,
// senders outside the server's PID namespace, a dead sender's PID taken
// by a new process, senders that stop and wake, zombies, and programs
// started with their signals blocked. Never a wrong message, and success
// only for a message written whole.

#include "bounds.h"
#include "e2e.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

using Trust = E2E;

namespace {

// Codes a sender may claim with rt_sigqueueinfo; the kernel refuses it
// SI_USER and SI_TKILL towards another process.
constexpr int k_si_queue = -1;
constexpr int k_si_timer = -2;
constexpr int k_si_mesgq = -3;
constexpr int k_si_sigio = -5;

bool proc_has(pid_t pid, const std::string &file, const std::string &text)
{
	return read_file("/proc/" + std::to_string(pid) + "/" + file).find(text) !=
	       std::string::npos;
}

// A fake client that has sent a bit waits in sigtimedwait for the answer;
// one told to resume later sleeps in nanosleep.
bool waits_for_answer(const t_child &c)
{
	return proc_has(c.pid, "wchan", "sigtimedwait");
}

bool sleeps(const t_child &c)
{
	return proc_has(c.pid, "wchan", "nanosleep");
}

// The server has taken every signal sent to it so far.
bool nothing_pending(const t_child &server)
{
	return proc_has(server.pid, "status", "ShdPnd:\t0000000000000000\n");
}

class Forged : public Trust {
      protected:
	void forge(const t_child &target, int sig, int code, long sender)
	{
		EXPECT_EQ(run({k_forge, std::to_string(target.pid), std::to_string(sig),
		               std::to_string(code), std::to_string(sender)},
		              5000),
		          0);
	}
};

} // namespace

TEST_F(Forged, BitsWithASenderOfTheirOwnChoosingChangeNothing)
{
	// The shipped bounds: a sender stopped for a moment is not let go.
	t_child &s = start_server();
	// Has no handler: an answer sent to it would end it.
	t_child &bystander = spawn({"/bin/sleep", "600"});
	const int codes[] = {k_si_queue, k_si_timer, k_si_mesgq, k_si_sigio};
	// At a free server: counted, they would shift the next message.
	for (long sender : {static_cast<long>(bystander.pid), 0L})
		for (int i = 0; i < 3; i++)
			forge(s, i % 2 ? SIGUSR2 : SIGUSR1, codes[i], sender);
	// A forged signal still pending would swallow the client's first bit.
	ASSERT_TRUE(wait_for([&] { return nothing_pending(s); }, 5000));
	ASSERT_EQ(run({k_client_fast, pid_of(s), "AB"}), 0);
	ASSERT_TRUE(wait_body(s, 3, 5000));

	// In the middle of a message, in the name of its own sender too, while
	// the sender is stopped between two bits, so that none of its own is
	// on its way: the message arrives whole.
	std::string msg = seven_bit_text(3000, 51);
	auto forge_six = [&](pid_t client) {
		for (int i = 0; i < 6; i++) {
			long sender = i % 2 ? client : bystander.pid;
			forge(s, i % 3 ? SIGUSR2 : SIGUSR1, codes[i % 4], sender);
		}
	};
	{
		t_child &cl = spawn({k_client, pid_of(s), msg});
		ASSERT_TRUE(wait_body(s, 3 + 50, 10000));
		kill_child(cl, SIGSTOP);
		ASSERT_TRUE(
		        wait_for([&] { return is_stopped(cl.pid) && nothing_pending(s); }, 5000));
		forge_six(cl.pid);
		ASSERT_TRUE(wait_for([&] { return nothing_pending(s); }, 5000));
		kill_child(cl, SIGCONT);
		ASSERT_TRUE(wait_exit(cl, 30000));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 2; }, 10000));
		EXPECT_EQ(messages_of(body_of(s)).back(), msg);
	}
	// And while its bits come: a forged signal pending when the client's
	// bit of the same kind comes swallows it, as any signal would. The
	// client may then fail, but a client that claims success delivered
	// its message whole, one that fails leaves a closed prefix, and the
	// next message starts on its own. Six strays back to back often cost
	// a round its message; two, some bytes apart, seldom do, and those
	// rounds go on until one gets through: four at least, twelve at most.
	const struct {
		const char *name;
		int strays;
		size_t apart;     // bytes written between two strays, or 0
		bool one_through; // at least one round must deliver
	} kinds[] = {{"back to back", 6, 0, false}, {"sparse", 2, 30, true}};
	for (const auto &k : kinds) {
		SCOPED_TRACE(k.name);
		int through = 0;
		for (int round = 0; round < 12 && (round < 4 || (k.one_through && through == 0));
		     round++) {
			SCOPED_TRACE("round " + std::to_string(round));
			size_t before = messages_of(body_of(s)).size();
			size_t bytes = body_of(s).size();
			t_child &cl = spawn({k_client_fast, pid_of(s), msg});
			ASSERT_TRUE(wait_body(s, bytes + 50, 10000));
			for (int i = 0; i < k.strays; i++) {
				long sender = i % 2 ? cl.pid : bystander.pid;
				forge(s, i % 3 ? SIGUSR2 : SIGUSR1, codes[(round + i) % 4], sender);
				size_t now = body_of(s).size();
				if (k.apart > 0)
					wait_for(
					        [&] {
						        return body_of(s).size() >= now + k.apart ||
						               wait_exit(cl, 0);
					        },
					        10000);
			}
			ASSERT_TRUE(wait_advancing(
			        [&] { return wait_exit(cl, 0); },
			        [&] { return static_cast<long long>(body_of(s).size()); },
			        k_stall_ms));
			int code = exit_code(cl);
			ASSERT_TRUE(code == 0 || code == 1) << code;
			ASSERT_TRUE(wait_for(
			        [&] { return messages_of(body_of(s)).size() == before + 1; },
			        10000));
			std::string got = messages_of(body_of(s)).back();
			if (code == 0) {
				EXPECT_EQ(got, msg);
				through++;
			} else
				EXPECT_TRUE(msg.starts_with(got)) << "not a prefix";
		}
		if (k.one_through) {
			EXPECT_GE(through, 1)
			        << "no round got through, though the strays were sparse";
		}
	}
	EXPECT_FALSE(wait_exit(bystander, 0)) << "the bystander was signalled";
}

// Another process's signal that comes first, while a bit or its answer
// is on its way, merges with it: at the server a stray of the bit's kind,
// at the client a SIGUSR1 before the answer. A bit the server never took
// goes again, and the message arrives whole; an answer lost here may be
// that of a bit the server took, and the client fails at once, rather
// than after its 5 s, in a line that says so. Each is made to happen: the
// server, or the client, is stopped while the stray comes first. A bit
// goes again only within the server's silence bound since the last
// answer, after which the server may have let go of the client: past it,
// the client says the bit was lost. And a lost bit is seen at the next
// tick of the client's timer at which the answer is late, however far off
// its look whether a silent server still exists: a client whose look
// comes every ten minutes (client_long_alive, on a terminal, where its
// timer ticks every 100 ms for the progress line) sends it again too.
TEST_F(Forged, ALostBitGoesAgainAndALostAnswerFailsAtOnceAndSaysSo)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot tell a lost bit from a slow server");
#endif
	auto sleeps_empty = [](const t_child &c) {
		return proc_has(c.pid, "wchan", "sigtimedwait") &&
		       (pending_signals(c.pid) & (signal_bit(SIGUSR1) | signal_bit(SIGUSR2))) == 0;
	};
	struct {
		const char *what;
		bool answer; // the answer at the client, not the bit at the server
		const char *client;
		bool past_bound;  // the bit is lost past the silence bound
		bool on_terminal; // the client's standard error
		const char *line; // what its failure line says, or null: it succeeds
	} rows[] = {
	        {"the answer, at the client", true, k_client, false, false,
	         "was lost: a SIGUSR1 from process "},
	        {"the bit, at the server", false, k_client, false, false, nullptr},
	        {"the bit, at the server, past the silence bound", false, k_client_long_bit, true,
	         false, "was lost: a SIGUSR1 from another process reached server "},
	        {"the bit, at the server, the alive check ten minutes off", false,
	         k_client_long_alive, false, true, nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		t_child &s = start_server();
		// Every bit but the terminator's is a 1: a SIGUSR1.
		const std::string msg(3000, '\x7f');
		int master = -1;
		t_child &cl = row.on_terminal
		                      ? spawn_on_terminal({row.client, pid_of(s), msg}, &master)
		                      : spawn({row.client, pid_of(s), msg});
		ASSERT_TRUE(wait_body(s, 50, 10000));
		if (row.answer) {
			// The server holds the client's next bit; the client, stopped,
			// has a SIGUSR1 of the test's before the answer comes. A server
			// stopped between a bit and its answer holds none: the client
			// waits for that answer, and the test lets the server go on and
			// stops it again.
			auto bit_pending = [&] {
				return (pending_signals(s.pid) & signal_bit(SIGUSR1)) != 0;
			};
			bool holds_bit = false;
			for (int tries = 0; tries < 100 && !holds_bit; tries++) {
				kill_child(s, SIGSTOP);
				ASSERT_TRUE(wait_for(
				        [&] {
					        return is_stopped(s.pid) &&
					               (bit_pending() ||
					                (waits_for_answer(cl) &&
					                 (pending_signals(cl.pid) &
					                  signal_bit(SIGUSR1)) == 0));
				        },
				        10000));
				holds_bit = bit_pending();
				if (!holds_bit) {
					size_t before = body_of(s).size();
					kill_child(s, SIGCONT);
					ASSERT_TRUE(wait_body(s, before + 1, 10000));
				}
			}
			ASSERT_TRUE(holds_bit);
			kill_child(cl, SIGSTOP);
			ASSERT_TRUE(wait_for([&] { return is_stopped(cl.pid); }, 10000));
			ASSERT_EQ(kill(cl.pid, SIGUSR1), 0);
			kill_child(s, SIGCONT);
			ASSERT_TRUE(wait_for([&] { return sleeps_empty(s); }, 10000));
			kill_child(cl, SIGCONT);
		} else {
			ASSERT_NO_FATAL_FAILURE(stray_before_next_bit(s, cl));
			if (row.past_bound) {
				// By the client's clock, in its ticket: the first time
				// written there since the stop comes after the last
				// answer, and the server goes on its silence bound
				// later.
				std::string ticket = lock_dir() + "/" + pid_of(s) + ".1";
				long long was = ticket_time(ticket);
				ASSERT_TRUE(wait_for([&] { return ticket_time(ticket) != was; },
				                     10000));
				long long answered = ticket_time(ticket);
				ASSERT_TRUE(wait_for(
				        [&] {
					        return ticket_time(ticket) >=
					               answered + k_silence_ms;
				        },
				        30000));
			}
			kill_child(s, SIGCONT);
		}
		std::string shown;
		ASSERT_TRUE(wait_for(
		        [&] {
			        if (master >= 0)
				        read_ready(master, &shown);
			        return wait_exit(cl, 0);
		        },
		        30000));
		if (master >= 0)
			close(master);
		// Closed short once the server sees the client gone, or whole.
		ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 1; }, 10000));
		if (row.line) {
			EXPECT_EQ(exit_code(cl), 1);
			EXPECT_NE(err_of(cl).find(row.line), std::string::npos) << err_of(cl);
			EXPECT_TRUE(msg.starts_with(messages_of(body_of(s)).back()));
		} else {
			EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
			EXPECT_EQ(messages_of(body_of(s)).back(), msg);
		}
		kill_child(s);
	}
}

// The watch goes by the clock: ticks that somebody else sends, with the
// timer's own code or with kill, neither release a sender that pauses
// within the bound (5 s) nor age a sender that waits behind it (61 s).
TEST_F(Forged, TicksNeitherReleaseALiveSenderNorAgeAWaiter)
{
	t_child &s = start_server();
	t_child &owner = spawn({k_fake_client, pid_of(s), "xyz", "--bits", "3", "--then",
	                        "resume:2000", "--ack-ms", "5000"});
	ASSERT_TRUE(wait_for([&] { return sleeps(owner); }, 5000));
	t_child &waiter = spawn({k_fake_client, pid_of(s), "w", "--first-ms", "30000"});
	ASSERT_TRUE(wait_for([&] { return waits_for_answer(waiter) && nothing_pending(s); }, 5000));
	for (int i = 0; i < 70; i++) {
		if (i % 2)
			forge(s, SIGALRM, k_si_timer, s.pid);
		else
			ASSERT_EQ(kill(s.pid, SIGALRM), 0);
	}
	ASSERT_TRUE(wait_exit(owner, 15000));
	ASSERT_TRUE(wait_exit(waiter, 15000));
	EXPECT_EQ(exit_code(owner), 0) << err_of(owner);
	EXPECT_EQ(exit_code(waiter), 0) << err_of(waiter);
	ASSERT_TRUE(wait_body(s, 6, 5000));
	EXPECT_EQ(body_of(s), "xyz"s + '\0' + "w" + '\0');
}

namespace {

// The cases of fixtures/reuse_pid.sh, and what the server must have
// written in each.
struct s_reuse {
	const char *name;
	std::function<void(const std::string &body)> check;
	bool by_pid = false; // holds for a server that knows its senders by PID alone
	const char *server = k_server;
	// Without /proc the new client, which finds its PID in the killed
	// one's ticket, cannot see whether the server has let go of that one:
	// it sends nothing and says so.
	bool refused_without_proc = false;
};
typedef struct s_reuse t_reuse;

const std::string k_long_x(20000, 'x');

// The killed client's message closed short, then the new one's whole.
void expect_owner_then_new(const std::string &body)
{
	std::vector<std::string> got = messages_of(body);
	ASSERT_EQ(got.size(), 2u) << body.substr(body.size() > 40 ? body.size() - 40 : 0);
	EXPECT_TRUE(k_long_x.starts_with(got[0]) && got[0].size() >= 200) << got[0];
	EXPECT_EQ(got[1], "new sender");
}

// A receiver of another build, which knows no senders and writes each
// bit as '1' or '0': the killed client's bits, then the new one's whole.
void expect_bits_end_with_new(const std::string &body)
{
	const std::string want = "new sender"s + '\0';
	ASSERT_GE(body.size(), want.size() * 7);
	EXPECT_EQ(decode_bits(body.substr(body.size() - want.size() * 7)), want);
}

const t_reuse k_reuse_cases[] = {
        // The PID goes to the new client once the server has let go of
        // the killed one.
        {"owner", expect_owner_then_new, true, k_server, true},
        // The same, with a server that looks at its senders once a minute:
        // the new client gets the PID while the server still holds the
        // killed one as its sender.
        {"owner_at_once", expect_owner_then_new, false, k_server_long_tick, true},
        // And where neither client can take a turn: no ticket tells the new
        // one whose PID it has.
        {"owner_no_turn", expect_owner_then_new, false, k_server_long_tick},
        // And with a receiver of another build (fixtures/fake_server.cpp),
        // which holds no sender: it is asked for no look.
        {"owner_other_build", expect_bits_end_with_new, false, k_fake_server},
        // And with the shipped server, whose descriptors the new client
        // cannot see (another effective user ID): it waits out a tick.
        {"owner_unreadable", expect_owner_then_new},
        {"waiter",
         [](const std::string &body) {
	         EXPECT_EQ(body, "123"s + '\0');
         }},
        // Once the server has forgotten the ignored one.
        {"ignored", [](const std::string &body) { EXPECT_EQ(body, "a"s + '\0' + "fresh" + '\0'); },
         true},
        // The dead owner's bits pending at a stopped server: one, or a
        // pair of both kinds, in the middle of a character or at its end.
        // None is written or taken for the new client's, and the new
        // client's bits of either kind all count.
        {"stale",
         [](const std::string &body) {
	         EXPECT_EQ(body, "fresh"s + '\0');
         }},
        {"stale_pair",
         [](const std::string &body) {
	         EXPECT_EQ(body, "fresh"s + '\0');
         }},
        {"stale_pair_7th",
         [](const std::string &body) {
	         EXPECT_EQ(body, "fresh"s + '\0');
         }},
        // And a forged SIGUSR2 pending behind the owner's bit, taken as no
        // bit: the new client's first bit, a 0, is not dropped for it.
        {"stale_forged",
         [](const std::string &body) {
	         EXPECT_EQ(body, "1st"s + '\0');
         }},
        {"minus_one", [](const std::string &body) { EXPECT_EQ(body, "AB"s + '\0'); }, true},
};

void PrintTo(const t_reuse &c, std::ostream *os)
{
	*os << c.name;
}

class PidReuse : public Trust, public ::testing::WithParamInterface<t_reuse> {};

} // namespace

// As root, in a PID namespace of its own, a new process is given the PID
// of a sender that has just died (see fixtures/reuse_pid.sh). It is a
// new sender: it never continues the dead one's message, nor inherits its
// first bit, its bits still pending, or its place among the ignored, and
// its own message arrives whole, also when it comes before the server has
// let go of the dead one. And bits that claim PID -1 reach nobody.
TEST_P(PidReuse, APidTakenOverByANewProcessIsANewSender)
{
	const t_reuse &c = GetParam();
#ifdef ZN_PORTABLE_BUILD
	if (!c.by_pid && !c.refused_without_proc)
		SKIP_IN_THIS_BUILD(
		        "without pidfds the server knows its senders by PID alone, and a "
		        "new process that takes a PID before the next tick is taken for the "
		        "old one");
#endif
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	std::string at = dir + "/" + c.name;
	ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
	// The case run as user 65534 makes its queue in its own directory.
	ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
	// Every case's server is PID 2 of its namespace: its clients get a
	// queue of their own, never one with the clients of another case's
	// server, or of any other on the machine. A case takes a few
	// seconds; the bound is only a safety net for a loaded machine.
	t_spawn opts;
	opts.env = {env_tmp(at)};
	t_child &ns = spawn({"/usr/bin/env", "unshare", "--pid", "--fork", "--kill-child",
	                     "--mount-proc", "sh", k_reuse_pid, c.name, c.server, k_client_env_tmp,
	                     k_fake_client, k_forge, at},
	                    opts);
	ASSERT_TRUE(wait_exit(ns, 150000))
	        << err_of(ns) << "server: " << read_file(at + "/server.err");
	EXPECT_EQ(read_file(at + "/note"), "");
	std::string out = read_file(at + "/out");
	ASSERT_NE(out.find('\n'), std::string::npos) << "the server printed no PID line";
	std::string body = out.substr(out.find('\n') + 1);
#ifdef ZN_PORTABLE_BUILD
	if (c.refused_without_proc) {
		EXPECT_EQ(read_file(at + "/code"), "1\n");
		EXPECT_NE(read_file(at + "/err").find("; nothing sent: run it again"),
		          std::string::npos)
		        << read_file(at + "/err");
		EXPECT_EQ(body.find_first_not_of("x"s + '\0'), std::string::npos)
		        << "a bit of the new client's was written: "
		        << body.substr(body.size() > 40 ? body.size() - 40 : 0);
		return;
	}
#endif
	EXPECT_EQ(read_file(at + "/code"), "0\n") << read_file(at + "/err");
	c.check(body);
}

INSTANTIATE_TEST_SUITE_P(Cases, PidReuse, ::testing::ValuesIn(k_reuse_cases),
                         [](const ::testing::TestParamInfo<t_reuse> &row) {
	                         return std::string(row.param.name);
                         });

// With the table of ignored senders full of live ones, a sender silent
// too long keeps the server rather than be let go in the middle of its
// message: the senders behind it wait, and an ignored sender that wakes
// is still refused. The test build's table holds three.
TEST_F(Trust, ALiveIgnoredSenderIsNeverTakenBackMidMessage)
{
	t_child &s = start_server(k_server_fast);
	std::vector<t_child *> ignored;
	std::string want;
	for (int i = 0; i < 3; i++) {
		// One character and three bits, then silence past the 1 s bound.
		std::string then = i == 0 ? "resume:6000" : "hold";
		ignored.push_back(&spawn({k_fake_client, pid_of(s), "abc", "--bits", "10", "--then",
		                          then, "--ack-ms", "1500"}));
		want += "a"s + '\0';
		ASSERT_TRUE(wait_body(s, want.size(), 10000)) << "sender " << i << " not released";
	}
	t_child &slow = spawn({k_fake_client, pid_of(s), "abcdef", "--bits", "10", "--then",
	                       "resume:2500", "--ack-ms", "4000"});
	ASSERT_TRUE(wait_for([&] { return sleeps(slow); }, 5000));
	t_child &behind = spawn({k_fake_client, pid_of(s), "behind", "--first-ms", "10000"});
	ASSERT_TRUE(wait_exit(slow, 15000));
	ASSERT_TRUE(wait_exit(behind, 15000));
	ASSERT_TRUE(wait_exit(*ignored[0], 15000));
	EXPECT_EQ(exit_code(slow), 0) << err_of(slow);
	EXPECT_EQ(exit_code(behind), 0) << err_of(behind);
	EXPECT_EQ(exit_code(*ignored[0]), 3) << "the ignored sender was taken back";
	EXPECT_EQ(body_of(s), want + "abcdef" + '\0' + "behind" + '\0');
}

// A sender that ends in the middle of its message loses the server at
// the watch's next tick, and the zero byte that closes what it wrote comes
// then; the next sender is never kept waiting for that tick: its first
// bit finds the owner gone and takes the server at once. So also when the
// owner has exited but is not yet reaped (its parent, the test, waits): a
// zombie is gone all the same.
TEST_F(Trust, AnOwnerThatEndsIsReleasedAtTheTickOrAtOnceForTheNext)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without pidfds a zombie owner looks alive until its silence bound");
#endif
	for (bool reaped : {true, false}) {
		SCOPED_TRACE(reaped ? "reaped" : "a zombie");
		auto end_sender = [&](t_child &gone) {
			if (reaped)
				ASSERT_TRUE(wait_exit(gone, 5000));
			else
				ASSERT_TRUE(wait_zombie(gone, 5000));
		};
		// The fast build's tick (100 ms) releases it, far within its
		// silence bound (1 s), with nobody else sending.
		{
			t_child &s = start_server(k_server_fast);
			t_child &gone = spawn({k_fake_client, pid_of(s), "xyz", "--bits", "10"});
			end_sender(gone);
			ASSERT_TRUE(wait_body(s, 2, 10000)) << "still held: " << body_of(s);
			EXPECT_EQ(body_of(s), "x"s + '\0');
		}
		// With the tick a minute away, the next client's first bit does.
		t_child &s = start_server(k_server_long_tick);
		t_child &gone = spawn({k_fake_client, pid_of(s), "xyz", "--bits", "10"});
		end_sender(gone);
		t_child *cl = nullptr;
		ASSERT_EQ(run({k_client, pid_of(s), "after"}, 20000, &cl), 0) << err_of(*cl);
		ASSERT_TRUE(wait_body(s, 8, 5000));
		EXPECT_EQ(body_of(s), "x"s + '\0' + "after" + '\0');
	}
}

// A sender let go for silence is ignored while it exists, and forgotten
// at the watch's next tick once it has ended: a new process with its PID
// would otherwise lose its first bit, which nothing tells from the old
// one's last.
TEST_F(Trust, AnIgnoredSenderIsForgottenOnceItEnds)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without pidfds the server holds no descriptor to count");
#endif
	t_child &s = start_server(k_server_fast);
	t_child &silent =
	        spawn({k_fake_client, pid_of(s), "abc", "--bits", "10", "--then", "hold"});
	ASSERT_TRUE(wait_output(
	        silent, [](const std::string &o) { return o == "holding\n"; }, 5000));
	// Let go past the silence bound (1 s), at a tick: its character
	// closed, and remembered as ignored.
	ASSERT_TRUE(wait_body(s, 2, 10000));
	EXPECT_EQ(body_of(s), "a"s + '\0');
	ASSERT_TRUE(wait_for([&] { return pidfds_of(s.pid) == 1; }, 5000))
	        << pidfds_of(s.pid) << " senders remembered, not the ignored one alone";
	t_child *next = nullptr;
	ASSERT_EQ(run({k_fake_client, pid_of(s), "next", "--first-ms", "5000"}, 15000, &next), 0)
	        << err_of(*next);
	ASSERT_TRUE(wait_body(s, 7, 5000));
	EXPECT_EQ(body_of(s), "a"s + '\0' + "next" + '\0');
	kill_child(silent);
	EXPECT_TRUE(wait_for([&] { return pidfds_of(s.pid) == 0; }, 10000))
	        << "the ignored sender that ended is still remembered";
}

// Both programs take the signals they use, whatever mask they inherit.
TEST_F(Trust, BothProgramsWorkWithTheirSignalsBlockedAtStart)
{
	t_spawn blocked;
	blocked.blocked = {SIGUSR1, SIGUSR2, SIGALRM};
	t_child &s = start_server_with(k_server_fast, blocked);
	// The tick, too: a stopped sender is released.
	t_child &stopped =
	        spawn({k_fake_client, pid_of(s), "xyz", "--bits", "3", "--then", "hold"});
	ASSERT_TRUE(wait_output(
	        stopped, [](const std::string &o) { return o == "holding\n"; }, 5000));
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "after"}, 15000, &cl), 0) << err_of(*cl);
	t_child &blocked_client = spawn({k_client_fast, pid_of(s), "Hi"}, blocked);
	ASSERT_TRUE(wait_exit(blocked_client, 15000));
	EXPECT_EQ(exit_code(blocked_client), 0) << err_of(blocked_client);
	ASSERT_TRUE(wait_body(s, 9, 5000));
	EXPECT_EQ(body_of(s), "after"s + '\0' + "Hi" + '\0');
	// A client that waits for its turn behind a ticket that never goes
	// still looks at its bounds, which its SIGALRM makes it do.
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	t_child &queued = spawn({k_client_fast, pid_of(s), "queued"}, blocked);
	EXPECT_TRUE(wait_exit(queued, 15000)) << "the queued client waits past its bound";
	give_up_ticket(lock, s, held);
	ASSERT_TRUE(wait_exit(queued, 15000));
	EXPECT_EQ(exit_code(queued), 1);
	EXPECT_EQ(err_of(queued),
	          "client: server " + pid_of(s) + " is busy: other clients kept it for 3 s\n");
	EXPECT_EQ(body_of(s), "after"s + '\0' + "Hi" + '\0');
}
