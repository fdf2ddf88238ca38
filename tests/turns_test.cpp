// Many senders, and senders that vanish or stall: the server serves one
// message at a time and never writes a mixed or shifted one.

#include "e2e.h"
#include "other_user.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Kills a sender in the middle of its message. Without /proc the next
// client cannot see a bit the killed one left pending at the server, and
// its first bit may merge with that bit and be lost, as documented: it
// then gives up at its bound. There the sender is stopped first, and
// killed once the server has taken every bit it sent.
void kill_mid_message(t_child &sender, const t_child &server)
{
#ifdef ZN_PORTABLE_BUILD
	kill_child(sender, SIGSTOP);
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	ASSERT_TRUE(wait_for(
	        [&] { return is_stopped(sender.pid) && !(pending_signals(server.pid) & bits); },
	        5000));
#else
	(void)server;
#endif
	kill_child(sender);
}

bool dir_lock_free(const std::string &lock)
{
	int fd = open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
	if (fd >= 0)
		close(fd);
	return free;
}

class Turns : public E2E {
      protected:
	// Starts an independent sender and returns once the server has taken
	// its first bit: senders started one after another this way arrive
	// in that order, and their first bits never meet at the server.
	t_child &arrive(const t_child &server, std::vector<std::string> argv)
	{
		argv.insert(argv.begin(), {k_fake_client, pid_of(server)});
		argv.push_back("--say-sent");
		t_child &c = spawn(argv);
		EXPECT_TRUE(wait_output(
		        c, [](const std::string &o) { return o.rfind("sent\n", 0) == 0; }, 10000));
		EXPECT_TRUE(wait_bits_taken(server.pid, 10000));
		return c;
	}

	// Starts six clients of some 300 bytes each, the next once the one
	// before holds its ticket behind the `ahead` tickets already there, so
	// that they queue in that order; want gets what the server must write.
	void queue_six(const t_child &server, const char *client, const std::string &lock,
	               size_t ahead, std::vector<t_child *> *clients, std::string *want)
	{
		for (size_t c = 0; c < 6; c++) {
			std::string msg = "client " + std::to_string(c) + " " +
			                  seven_bit_text(300, static_cast<unsigned>(c));
			clients->push_back(&spawn({client, pid_of(server), msg}));
			*want += msg + '\0';
			ASSERT_TRUE(wait_for(
			        [&] { return tickets_of(lock, server).size() == ahead + c + 1; },
			        10000));
		}
	}

	// Every client ends well, the server wrote want, and no ticket is left.
	void expect_all_served(const t_child &server, const std::vector<t_child *> &clients,
	                       const std::string &want, const std::string &lock)
	{
		for (t_child *c : clients) {
			ASSERT_TRUE(wait_exit(*c, 60000));
			EXPECT_EQ(exit_code(*c), 0) << err_of(*c);
		}
		ASSERT_TRUE(wait_body(server, want.size(), 10000));
		EXPECT_EQ(body_of(server), want);
		EXPECT_EQ(tickets_of(lock, server), std::vector<std::string>{});
	}

	// The same, for a sender that holds the server in the middle of its
	// message until it gets a SIGHUP.
	t_child &arrive_and_hold(const t_child &server, const std::string &msg)
	{
		t_child &c = arrive(server, {msg, "--bits", "3", "--then", "signal"});
		EXPECT_TRUE(wait_output(
		        c, [](const std::string &o) { return o == "sent\nholding\n"; }, 10000));
		return c;
	}
};

} // namespace

TEST_F(Turns, TwelveClientsAtOnceEachDeliverWholeAndOnce)
{
	t_child &s = start_server();
	std::vector<std::string> want;
	for (int round = 0; round < 3; round++) {
		std::vector<t_child *> clients;
		std::vector<std::string> msgs;
		for (int c = 0; c < 12; c++) {
			msgs.push_back("round " + std::to_string(round) + " client " +
			               std::to_string(c) + ": " +
			               seven_bit_text(150, static_cast<unsigned>(round * 12 + c)));
			clients.push_back(&spawn({k_client, pid_of(s), msgs.back()}));
		}
		for (int c = 0; c < 12; c++) {
			ASSERT_TRUE(wait_exit(*clients[c], 90000));
			EXPECT_EQ(exit_code(*clients[c]), 0) << err_of(*clients[c]);
		}
		want.insert(want.end(), msgs.begin(), msgs.end());
		ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() >= want.size(); },
		                     10000));
	}
	std::vector<std::string> got = messages_of(body_of(s));
	EXPECT_EQ(body_of(s).back(), '\0');
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
}

TEST_F(Turns, AClientKilledMidMessageLeavesItClosedAndTheNextWhole)
{
	t_child &s = start_server();
	std::string longer = seven_bit_text(30000, 11);
	for (size_t round = 0; round < 2; round++) {
		t_child &victim = spawn({k_client, pid_of(s), longer});
		size_t before = body_of(s).size();
		ASSERT_TRUE(wait_body(s, before + 100 + round * 1000, 30000));
		kill_child(victim);
		// Its last bit may still wait at the server, and the next
		// client's first could merge with it; once taken, it closes the
		// truncated message.
		ASSERT_TRUE(wait_for(
		        [&] { return messages_of(body_of(s)).size() == 2 * round + 1; }, 10000));
		ASSERT_EQ(run({k_client, pid_of(s), "whole " + std::to_string(round)}), 0);
	}
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 4; }, 10000));
	std::vector<std::string> got = messages_of(body_of(s));
	for (size_t round = 0; round < 2; round++) {
		EXPECT_TRUE(longer.starts_with(got[2 * round])) << "round " << round << " shifted";
		EXPECT_GE(got[2 * round].size(), 100 + round * 1000);
		EXPECT_LT(got[2 * round].size(), longer.size());
		EXPECT_EQ(got[2 * round + 1], "whole " + std::to_string(round));
	}
}

TEST_F(Turns, ASenderThatLeftMidCharacterLeavesNoTrace)
{
	t_child &s = start_server();
	ASSERT_EQ(run({k_fake_client, pid_of(s), "xyz", "--bits", "3"}), 0);
	ASSERT_EQ(run({k_client, pid_of(s), "after"}), 0);
	ASSERT_TRUE(wait_body(s, 6, 5000));
	EXPECT_EQ(body_of(s), "after"s + '\0');
}

// A sender that stays silent in the middle of its message is passed
// within the server's bound (1 s here), so a client waiting behind it
// gets through within its own (3 s here). When the silent sender wakes
// up, it is not taken back in the middle of its message.
TEST_F(Turns, ASenderSilentMidMessageIsPassedAndNotTakenBack)
{
	t_child &s = start_server(k_server_fast);
	// Ten bits: one character written and three bits of the next. Then it
	// sleeps past the server's silence bound and tries to go on.
	t_child &sleeper = spawn({k_fake_client, pid_of(s), "abcdef", "--bits", "10", "--then",
	                          "resume:2500", "--ack-ms", "1500"});
	ASSERT_TRUE(wait_output(
	        sleeper, [](const std::string &o) { return o == "holding\n"; }, 5000));
	t_child *behind = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "behind"}, 15000, &behind), 0) << err_of(*behind);
	ASSERT_TRUE(wait_exit(sleeper, 15000));
	EXPECT_EQ(exit_code(sleeper), 3) << "its later bits were taken";
	EXPECT_EQ(body_of(s), "a"s + '\0' + "behind" + '\0');
	ASSERT_EQ(run({k_client_fast, pid_of(s), "next"}), 0);
	ASSERT_TRUE(wait_body(s, 14, 5000));
	EXPECT_EQ(body_of(s), "a"s + '\0' + "behind" + '\0' + "next" + '\0');
}

// Senders that arrive while another holds the server are served in the
// order they came, once it lets go.
TEST_F(Turns, WaitingSendersAreServedInOrderOfArrival)
{
	t_child &s = start_server();
	t_child &holder = arrive_and_hold(s, "held");
	const std::string names[] = {"first", "second", "third"};
	std::vector<t_child *> waiting;
	for (const std::string &name : names)
		waiting.push_back(&arrive(s, {name}));
	ASSERT_EQ(kill(holder.pid, SIGHUP), 0);
	ASSERT_TRUE(wait_exit(holder, 10000));
	EXPECT_EQ(exit_code(holder), 0);
	for (t_child *w : waiting) {
		ASSERT_TRUE(wait_exit(*w, 30000));
		EXPECT_EQ(exit_code(*w), 0) << err_of(*w);
	}
	ASSERT_TRUE(wait_body(s, 23, 5000));
	EXPECT_EQ(body_of(s), "held"s + '\0' + "first" + '\0' + "second" + '\0' + "third" + '\0');
}

// The next waiter is served as soon as the terminator is in, not at the
// watch's next tick: this server's tick is a minute away.
TEST_F(Turns, TheNextWaiterIsServedRightAfterTheTerminator)
{
	t_child &s = start_server(k_server_long_tick);
	t_child &holder = arrive_and_hold(s, "held");
	t_child &next = arrive(s, {"next", "--first-ms", "20000"});
	ASSERT_EQ(kill(holder.pid, SIGHUP), 0);
	ASSERT_TRUE(wait_exit(holder, 10000));
	EXPECT_EQ(exit_code(holder), 0);
	ASSERT_TRUE(wait_exit(next, 30000));
	EXPECT_EQ(exit_code(next), 0) << err_of(next);
	ASSERT_TRUE(wait_body(s, 10, 5000));
	EXPECT_EQ(body_of(s), "held"s + '\0' + "next" + '\0');
}

// A sender that has waited past the server's bound for waiters (the
// client's first bound and a tick, 3.1 s here) has given up, and is
// forgotten: it is not served when the server comes free. The holder
// sends a bit every 130 ms, never silent long enough to be passed, for
// some 4.5 s; its bits are all SIGUSR1 until its terminator, and the
// waiter's first bit is a SIGUSR2, so the two never meet.
TEST_F(Turns, ASenderWaitingPastTheBoundIsForgotten)
{
	t_child &s = start_server(k_server_fast);
	std::string ones = "1111111";
	t_child &holder =
	        arrive(s, {"--raw", ones + ones + ones + ones + "0000000", "--gap-ms", "130"});
	t_child &forgotten = arrive(s, {"--raw", "0000000", "--first-ms", "60000"});
	ASSERT_TRUE(wait_exit(holder, 30000));
	EXPECT_EQ(exit_code(holder), 0) << err_of(holder);
	t_child *after = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "after"}, 15000, &after), 0) << err_of(*after);
	ASSERT_TRUE(wait_body(s, 11, 5000));
	EXPECT_EQ(body_of(s), "\x7f\x7f\x7f\x7f"s + '\0' + "after" + '\0');
	EXPECT_FALSE(wait_exit(forgotten, 0)) << "the forgotten sender was acknowledged";
}

// A sender that takes no lock, arriving while a long message is on its
// way, is served after it. Its first signal may still meet the owner's
// pending one of the same kind and one of the two be lost; the side that
// lost it then times out and says so. Every run must leave only whole
// messages, or a truncated one that its failed sender closed; at least
// one run must serve both. On two busy cores about half the runs lose
// the independent sender's first bit, so the scenario runs until one
// serves both, three times at least and twelve at most.
TEST_F(Turns, AnIndependentSenderDuringALongMessageIsServedAfterIt)
{
	std::string longer = seven_bit_text(4000, 5);
	int both = 0;
	for (int run_no = 0; run_no < 12 && (run_no < 3 || both == 0); run_no++) {
		t_child &s = start_server(k_server_fast);
		std::string other = "independent " + std::to_string(run_no);
		t_child &owner = spawn({k_client_fast, pid_of(s), longer});
		ASSERT_TRUE(wait_body(s, 200, 30000));
		t_child &plain = spawn({k_fake_client, pid_of(s), other, "--first-ms", "4000",
		                        "--ack-ms", "2000"});
		ASSERT_TRUE(wait_exit(owner, 60000));
		ASSERT_TRUE(wait_exit(plain, 60000));
		int owner_code = exit_code(owner);
		int plain_code = exit_code(plain);
		size_t want = (owner_code == 0 ? 1 : 0) + (plain_code == 0 ? 1 : 0);
		wait_for([&] { return messages_of(body_of(s)).size() >= want; }, 5000);
		std::vector<std::string> got = messages_of(body_of(s));
		bool owner_seen = false, plain_seen = false;
		for (const std::string &m : got) {
			if (m == longer && !owner_seen)
				owner_seen = true;
			else if (m == other && !plain_seen)
				plain_seen = true;
			else
				EXPECT_TRUE(owner_code != 0 && longer.starts_with(m))
				        << "run " << run_no
				        << ": a message that is neither whole nor a closed prefix";
		}
		EXPECT_EQ(owner_seen, owner_code == 0) << "run " << run_no;
		EXPECT_EQ(plain_seen, plain_code == 0) << "run " << run_no;
		EXPECT_TRUE(owner_code == 0 || owner_code == 1) << owner_code;
		EXPECT_TRUE(plain_code == 0 || plain_code == 3) << plain_code;
		if (owner_seen && plain_seen)
			both++;
	}
	EXPECT_GE(both, 1);
}

// Turns in order of arrival. Each client comes only once the one before
// it is seen in the queue, behind a ticket of the test's own; once the
// test gives it up, they must be served in that order.
TEST_F(Turns, ClientsAreServedInTheOrderTheyCame)
{
	t_child &s = start_server();
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	std::vector<t_child *> clients;
	std::string want;
	ASSERT_NO_FATAL_FAILURE(queue_six(s, k_client, lock, 1, &clients, &want));
	EXPECT_EQ(body_of(s), "");
	give_up_ticket(lock, s, held);
	expect_all_served(s, clients, want, lock);
}

// A stopped server holds its queue up but does not break it: the client
// whose turn has come keeps its ticket alive while it waits, for its
// first answer or (when a stray bit was left pending at the server) for
// the server to take that bit, and nobody passes it. Stopped for five
// times the bound after which a silent client is passed (1 s in this
// build, whose clients wait 30 s for their turn and first answer), the
// server then serves all six, whole and in the order they came.
TEST_F(Turns, AStoppedServerKeepsItsQueueInOrder)
{
	for (bool stray : {false, true}) {
		SCOPED_TRACE(stray ? "a stray bit pending" : "the first bit pending");
		t_child &s = start_server(k_server_patient);
		std::string lock = lock_dir();
		kill_child(s, SIGSTOP);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
		// From a process that ends at once: the server drops it.
		if (stray) {
			ASSERT_EQ(run({"/bin/kill", "-USR2", pid_of(s)}), 0);
		}
		std::vector<t_child *> clients;
		std::string want;
		ASSERT_NO_FATAL_FAILURE(queue_six(s, k_client_patient, lock, 0, &clients, &want));
		ASSERT_FALSE(wait_bits_taken(s.pid, 0));
		// Five times the bound, looking all along for a ticket marked
		// passed.
		std::string passed;
		wait_for(
		        [&] {
			        for (const std::string &t : tickets_of(lock, s))
				        if (ticket_passed(lock + "/" + t))
					        passed = t;
			        return !passed.empty();
		        },
		        5000);
		EXPECT_EQ(passed, "") << "a client whose server was stopped was passed";
		kill_child(s, SIGCONT);
		ASSERT_NO_FATAL_FAILURE(expect_all_served(s, clients, want, lock));
	}
}

// Clients whatever their environment meet in the same queue.
TEST_F(Turns, ClientsOfEveryEnvironmentTakeTurnsWithEachOther)
{
	t_child &s = start_server();
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	std::vector<t_spawn> envs(4);
	envs[0].env = {"XDG_RUNTIME_DIR=" + dir, "TMPDIR=" + dir};
	envs[1].unset_env = {"XDG_RUNTIME_DIR", "TMPDIR"};
	envs[2].env = {"XDG_RUNTIME_DIR=/nonexistent", "TMPDIR=/var/tmp"};
	envs[3].env = {"TMPDIR=" + dir};
	envs[3].unset_env = {"XDG_RUNTIME_DIR"};
	std::vector<t_child *> clients;
	std::string want;
	for (size_t c = 0; c < envs.size(); c++) {
		std::string msg = "environment " + std::to_string(c);
		clients.push_back(&spawn({k_client, pid_of(s), msg}, envs[c]));
		want += msg + '\0';
		ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == c + 2; }, 10000))
		        << "client " << c << " is not in the queue";
	}
	give_up_ticket(lock, s, held);
	for (t_child *c : clients) {
		ASSERT_TRUE(wait_exit(*c, 60000));
		EXPECT_EQ(exit_code(*c), 0) << err_of(*c);
	}
	ASSERT_TRUE(wait_body(s, want.size(), 10000));
	EXPECT_EQ(body_of(s), want);
}

// A holder stopped in the middle of its message holds up the client
// behind it no longer than the server waits for it (the fast build's
// silence bound is 1 s). Continued, it fails: the server has moved on,
// and it says that it was stopped.
TEST_F(Turns, AStoppedHolderIsPassedWithinTheBound)
{
	t_child &s = start_server(k_server_fast);
	std::string longer = seven_bit_text(20000, 21);
	t_child &holder = spawn({k_client_fast, pid_of(s), longer});
	ASSERT_TRUE(wait_body(s, 100, 10000));
	kill_child(holder, SIGSTOP);
	t_child *next = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "after"}, 10000, &next), 0) << err_of(*next);
	kill_child(holder, SIGCONT);
	ASSERT_TRUE(wait_exit(holder, 10000));
	EXPECT_EQ(exit_code(holder), 1);
	EXPECT_EQ(err_of(holder).rfind("client: this client was stopped for ", 0), 0u)
	        << err_of(holder);
	std::vector<std::string> got = messages_of(body_of(s));
	ASSERT_EQ(got.size(), 2u);
	EXPECT_TRUE(longer.starts_with(got[0]));
	EXPECT_LT(got[0].size(), longer.size());
	EXPECT_EQ(got[1], "after");
	EXPECT_EQ(tickets_of(lock_dir(), s), std::vector<std::string>{});
}

// A waiter stopped in the queue is passed too, and marked so; continued,
// it says it lost its turn. The test's own ticket keeps both waiting
// until the stopped one has been passed.
TEST_F(Turns, AStoppedWaiterIsPassedAndSaysSoWhenContinued)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	t_child &stopped = spawn({k_client_fast, pid_of(s), "stopped"});
	// Stopped once it has its ticket and has let go of the directory's
	// lock, which it holds while it makes the ticket.
	ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 2 && dir_lock_free(lock); },
	                     10000));
	kill_child(stopped, SIGSTOP);
	// It waits 30 s for its turn, however long the passing takes.
	t_child &behind = spawn({k_client_patient, pid_of(s), "behind"});
	std::string mark = lock + "/" + pid_of(s) + ".2";
	EXPECT_TRUE(wait_for([&] { return ticket_passed(mark); }, 5000)) << "never passed";
	give_up_ticket(lock, s, held);
	ASSERT_TRUE(wait_exit(behind, 10000));
	EXPECT_EQ(exit_code(behind), 0) << err_of(behind);
	kill_child(stopped, SIGCONT);
	ASSERT_TRUE(wait_exit(stopped, 10000));
	EXPECT_EQ(exit_code(stopped), 1);
	EXPECT_EQ(err_of(stopped), "client: lost its turn at server " + pid_of(s) +
	                                   ": it was stopped for more than 1 s while it waited\n");
	EXPECT_EQ(body_of(s), "behind"s + '\0');
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
}

// A client whose turn has come waits, before its first bit, for the
// server to take a bit left pending there; stopped in that wait, it is
// passed too. Continued, it looks at its ticket, says it lost its turn
// and sends nothing: the client that passed it has the server alone. The
// server is stopped with a stray bit pending, so that both wait there.
TEST_F(Turns, AClientStoppedWhileItWaitsForAQuietServerIsPassedAndSaysSo)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot see the server's pending signals, and "
	                   "does not wait for them");
#endif
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
	// From a process that ends at once: the server's answer, if any,
	// reaches nobody.
	ASSERT_EQ(run({"/bin/kill", "-USR2", pid_of(s)}), 0);
	// Both wait 30 s for their turn and first answer, however long the
	// passing takes.
	t_child &stopped = spawn({k_client_patient, pid_of(s), "stopped"});
	std::string mark = lock + "/" + pid_of(s) + ".1";
	// In the wait for a quiet server, as the time of life it writes there
	// shows once it changes.
	long long made = -1;
	ASSERT_TRUE(wait_for(
	        [&] {
		        long long alive = ticket_time(mark);
		        if (made < 0)
			        made = alive;
		        return made >= 0 && alive != made;
	        },
	        10000));
	kill_child(stopped, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(stopped.pid); }, 5000));
	t_child &behind = spawn({k_client_patient, pid_of(s), "behind"});
	ASSERT_TRUE(wait_for([&] { return ticket_passed(mark); }, 10000)) << "never passed";
	kill_child(stopped, SIGCONT);
	ASSERT_TRUE(wait_exit(stopped, 10000)) << "it still waits, as if the turn were its own";
	EXPECT_EQ(exit_code(stopped), 1);
	EXPECT_EQ(err_of(stopped), "client: lost its turn at server " + pid_of(s) +
	                                   ": it was stopped for more than 1 s while it waited\n");
	kill_child(s, SIGCONT);
	ASSERT_TRUE(wait_exit(behind, 10000));
	EXPECT_EQ(exit_code(behind), 0) << err_of(behind);
	ASSERT_TRUE(wait_body(s, 7, 5000));
	EXPECT_EQ(body_of(s), "behind"s + '\0');
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
}

// The kernel drops a killed client's lock at once: the next one goes on
// without waiting for the pass bound (20 s in the client used here, 5 s
// as shipped; the server releases a killed sender at once). The tickets
// killed clients leave are removed by the next ones.
TEST_F(Turns, KilledClientsHandOnAtOnceAndLeaveNoTicket)
{
	t_child &s = start_server();
	std::string lock = lock_dir();
	std::string longer = seven_bit_text(30000, 31);
	t_child &holder = spawn({k_client, pid_of(s), longer});
	ASSERT_TRUE(wait_body(s, 100, 10000));
	t_child &waiter = spawn({k_client, pid_of(s), "killed waiting"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 2; }, 10000));
	t_child &next = spawn({k_client_long_pass, pid_of(s), "next"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 3; }, 10000));
	kill_child(waiter);
	kill_mid_message(holder, s);
	EXPECT_TRUE(wait_exit(next, 15000)) << "it waited for the pass bound";
	ASSERT_TRUE(wait_exit(next, 30000));
	EXPECT_EQ(exit_code(next), 0) << err_of(next);
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});

	// A holder killed with nobody behind it: the next client removes its ticket.
	t_child &alone = spawn({k_client, pid_of(s), longer});
	ASSERT_TRUE(wait_for(
	        [&] {
		        return messages_of(body_of(s)).size() == 2 &&
		               body_of(s).size() > 200 + messages_of(body_of(s))[0].size();
	        },
	        10000));
	kill_mid_message(alone, s);
	ASSERT_EQ(tickets_of(lock, s).size(), 1u);
	// And one left for a server that has ended goes with the next client
	// of any server.
	pid_t ended = fork();
	if (ended == 0)
		_exit(0);
	waitpid(ended, nullptr, 0);
	std::string orphan = lock + "/" + std::to_string(ended) + ".1";
	int fd = open(orphan.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	close(fd);
	t_child *last = nullptr;
	EXPECT_EQ(run({k_client, pid_of(s), "last"}, 30000, &last), 0) << err_of(*last);
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
	EXPECT_NE(access(orphan.c_str(), F_OK), 0) << "a ticket of an ended server stayed";
	unlink(orphan.c_str());
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 4; }, 10000));
	std::vector<std::string> got = messages_of(body_of(s));
	EXPECT_TRUE(longer.starts_with(got[0]));
	EXPECT_EQ(got[1], "next");
	EXPECT_TRUE(longer.starts_with(got[2]));
	EXPECT_EQ(got[3], "last");
}

// A link with a ticket's name, pointing at a live ticket elsewhere, is
// not followed: a client that followed it would wait behind that ticket
// until its bound.
TEST_F(Turns, ALinkWithATicketsNameIsNotFollowed)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	mkdir(lock.c_str(), 0700);
	int held = hold_ticket(dir, s);
	ASSERT_GE(held, 0);
	std::string link = lock + "/" + pid_of(s) + ".1";
	ASSERT_EQ(symlink((dir + "/" + pid_of(s) + ".1").c_str(), link.c_str()), 0);
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "past a link"}, 15000, &cl), 0) << err_of(*cl);
	EXPECT_EQ(body_of(s), "past a link"s + '\0');
	unlink(link.c_str());
	give_up_ticket(dir, s, held);
}

// A ticket ahead that the client may not open (another user's file in
// the user's directory) is no ticket of a client of this user: it is
// passed at once, and the client delivers. The programs run as user
// 65534, to whom root's ticket is closed, from copies with their lock
// directory in the test's own directory. The server is stopped until the
// client's first bit is there, so that its own ticket, behind the closed
// one, shows that it took its turn past it rather than going without one.
TEST_F(Turns, ATicketClosedToTheClientIsPassed)
{
	std::string why = why_not_as_user(65534, dir, {k_server_fast, k_client_env_tmp});
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	std::vector<std::string> server = as_user(65534, {shared_copy(dir, k_server_fast)});
	t_child &s = start_server(server[0].c_str(),
	                          std::vector<std::string>(server.begin() + 1, server.end()));
	std::string lock = shared_tmp(dir) + "/zn-65534";
	ASSERT_EQ(run(as_user(65534, {"/bin/mkdir", "-m", "0700", lock})), 0);
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
	std::string msg = "past a closed ticket";
	t_spawn queue;
	queue.env = {env_tmp(shared_tmp(dir))};
	t_child &cl =
	        spawn(as_user(65534, {shared_copy(dir, k_client_env_tmp), pid_of(s), msg}), queue);
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	ASSERT_TRUE(wait_for([&] { return wait_exit(cl, 0) || (pending_signals(s.pid) & bits); },
	                     20000));
	EXPECT_EQ(tickets_of(lock, s),
	          (std::vector<std::string>{pid_of(s) + ".1", pid_of(s) + ".2"}));
	kill_child(s, SIGCONT);
	ASSERT_TRUE(wait_exit(cl, 20000));
	EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
	EXPECT_EQ(err_of(cl), "");
	ASSERT_TRUE(wait_body(s, msg.size() + 1, 5000));
	EXPECT_EQ(body_of(s), msg + '\0');
	EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{pid_of(s) + ".1"});
	give_up_ticket(lock, s, held);
}
