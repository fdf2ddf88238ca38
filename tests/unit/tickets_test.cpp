// The client's queue, take_turn as main calls it, on ticket files in a
// directory of the test's own; the test plays the other clients between
// two alarms (client_stand_ins.h): it holds their tickets' locks, shows
// them alive or not, and lets them go.

#include "bounds.h"
#include "client.h"
#include "client_stand_ins.h"
#include "tickets.h"
#include "turn.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Tickets : public ::testing::Test {
      protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(fresh_world());
	}
	void TearDown() override
	{
		remove_dir();
	}
	// A world of its own for each row of a table: the last row's goes at
	// the teardown.
	void fresh_world()
	{
		remove_dir();
		const char *tmp = getenv("TMPDIR");
		std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zn-tickets-XXXXXX";
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		g_world = {};
		g_world.dir = templ;
	}
	void remove_dir()
	{
		if (g_world.dir.empty())
			return;
		std::string rm = "rm -rf '" + g_world.dir + "'";
		EXPECT_EQ(system(rm.c_str()), 0);
		g_world.dir.clear();
	}
	std::string path(const std::string &name) const
	{
		return g_world.dir + "/" + name;
	}
	std::string ticket(long long number, pid_t server = 0) const
	{
		return std::to_string(server ? server : g_world.server) + "." +
		       std::to_string(number);
	}
	// Another client's ticket, alive now: its descriptor, locked unless
	// the client was killed (-1 then). An older client's ticket has only
	// its first two fields.
	int make(const std::string &name, bool locked = true, bool older = false,
	         long long pid = 77)
	{
		t_ticket t = {g_world.now_ms, 0, pid, 0};
		int fd = open(path(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
		EXPECT_GE(fd, 0) << name;
		size_t size = older ? k_ticket_short : sizeof t;
		EXPECT_EQ(write(fd, &t, size), static_cast<ssize_t>(size));
		if (!locked) {
			close(fd);
			return -1;
		}
		EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
		return fd;
	}
	// As a client leaves: its ticket goes while it holds the lock.
	void leave(const std::string &name, int fd)
	{
		unlink(path(name).c_str());
		close(fd);
	}
	// As a client shows that it is alive.
	void beat(int fd)
	{
		write_field(fd, g_world.now_ms, offsetof(t_ticket, alive_ms));
	}
	bool exists(const std::string &name) const
	{
		struct stat st;
		return lstat(path(name).c_str(), &st) == 0;
	}
	bool passed(const std::string &name) const
	{
		t_ticket t = {};
		int fd = open(path(name).c_str(), O_RDONLY);
		bool read = fd >= 0 && read_ticket(fd, &t);
		if (fd >= 0)
			close(fd);
		return read && t.passed != 0;
	}
	e_turn take(t_turn *turn)
	{
		g_client.srv_pid = g_world.server;
		return take_turn(turn, g_world.now_ms + k_first_ack_ms);
	}
};

// A client's ticket is numbered above every ticket of its server, and it
// takes its turn only once every ticket below its own has gone, whatever
// the order they go in; an older client's ticket is one too, and the
// tickets of another server, or other names, are no part of the queue.
TEST_F(Tickets, TheTurnComesOnlyOnceEveryTicketBelowHasGone)
{
	int first = make(ticket(1), true, true);
	int second = make(ticket(2));
	int other = make(ticket(9, 5151));
	close(open(path("notes").c_str(), O_CREAT | O_WRONLY, 0600));
	long long second_gone = -1, first_gone = -1;
	g_world.each_wait = [&] {
		beat(first);
		if (second >= 0)
			beat(second);
		if (g_world.waits == 3) {
			leave(ticket(2), second);
			second = -1;
			second_gone = g_world.waits;
		} else if (g_world.waits == 6) {
			leave(ticket(1), first);
			first_gone = g_world.waits;
		}
	};
	t_turn turn;

	EXPECT_EQ(take(&turn), TURN_TAKEN);
	EXPECT_EQ(second_gone, 3);
	EXPECT_EQ(first_gone, 6) << "the turn was taken while a ticket below was held";
	EXPECT_EQ(g_world.waits, 6);
	EXPECT_TRUE(g_world.began);
	EXPECT_EQ(turn.ticket.number, 3);
	EXPECT_EQ(std::string(turn.ticket.name), ticket(3));
	EXPECT_TRUE(exists(ticket(3)));
	give_turn(&turn);
	EXPECT_FALSE(exists(ticket(3)));
	EXPECT_TRUE(exists(ticket(9, 5151)));
	close(other);
}

// A ticket whose lock nobody holds was left by a killed client: the next
// client takes its lock at once, removes it and takes its turn, waiting
// for nobody.
TEST_F(Tickets, AKilledClientsTicketIsRemovedAndTheTurnTakenAtOnce)
{
	struct {
		const char *what;
		bool older;
	} rows[] = {{"a ticket of this build", false}, {"an older client's ticket", true}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		ASSERT_NO_FATAL_FAILURE(fresh_world());
		make(ticket(1), false, row.older);
		t_turn turn;
		EXPECT_EQ(take(&turn), TURN_TAKEN);
		EXPECT_EQ(g_world.waits, 0);
		EXPECT_FALSE(exists(ticket(1)));
		EXPECT_EQ(turn.ticket.number, 2);
		give_turn(&turn);
	}
}

// A client ahead that shows no sign of life for the pass bound (it is
// stopped) is marked passed, at that bound and not before, and the
// client behind takes its turn; one that shows it is alive is never
// passed, and the client behind gives up at its own bound, holding no
// ticket.
TEST_F(Tickets, AStoppedClientAheadIsPassedAtThePassBound)
{
	struct {
		const char *what;
		bool beats;
		e_turn want;
	} rows[] = {{"stopped", false, TURN_TAKEN}, {"alive", true, TURN_BUSY}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		ASSERT_NO_FATAL_FAILURE(fresh_world());
		long long made = g_world.now_ms;
		int ahead = make(ticket(1));
		bool early = false;
		g_world.each_wait = [&] {
			if (row.beats)
				beat(ahead);
			early = early ||
			        (g_world.now_ms - made < k_pass_after_ms && passed(ticket(1)));
		};
		t_turn turn;
		EXPECT_EQ(take(&turn), row.want);
		if (row.beats) {
			EXPECT_FALSE(passed(ticket(1)));
			EXPECT_FALSE(exists(ticket(2)))
			        << "a client without a turn kept its ticket";
		} else {
			EXPECT_TRUE(passed(ticket(1)));
			EXPECT_FALSE(early) << "passed before the bound";
			EXPECT_GE(g_world.now_ms - made, k_pass_after_ms)
			        << "passed before the bound";
			EXPECT_LE(g_world.now_ms - made, k_pass_after_ms + 2 * k_alive_check_ms)
			        << "passed late";
		}
		give_turn(&turn);
		close(ahead);
	}
}

// The clients behind may pass a client while it waits (it was stopped
// long enough): it then has no turn, and holds no ticket.
TEST_F(Tickets, AClientPassedWhileItWaitsLosesItsTurn)
{
	int ahead = make(ticket(1));
	g_world.each_wait = [&] {
		beat(ahead);
		if (g_world.waits == 2) {
			int own = open(path(ticket(2)).c_str(), O_RDWR);
			write_field(own, 1, offsetof(t_ticket, passed));
			close(own);
		}
	};
	t_turn turn;

	EXPECT_EQ(take(&turn), TURN_PASSED);
	EXPECT_FALSE(exists(ticket(2)));
	EXPECT_FALSE(g_world.began);
	close(ahead);
}

// A ticket ahead that carries this client's own PID was left by a killed
// client whose PID the kernel gave this one: the turn says so.
TEST_F(Tickets, ATicketAheadWithTheClientsOwnPidIsNoted)
{
	struct {
		const char *what;
		long long pid;
		bool own;
	} rows[] = {{"its own PID", getpid(), true}, {"another PID", getpid() + 1, false}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		ASSERT_NO_FATAL_FAILURE(fresh_world());
		int ahead = make(ticket(1), true, false, row.pid);
		g_world.each_wait = [&] {
			if (ahead >= 0)
				leave(ticket(1), ahead);
			ahead = -1;
		};
		t_turn turn;
		EXPECT_EQ(take(&turn), TURN_TAKEN);
		EXPECT_EQ(turn.own_pid_ahead, row.own);
		give_turn(&turn);
	}
}

// The tickets of a server that has ended go with the next client of any
// server, unless their client still holds them.
TEST_F(Tickets, TheTicketsOfAnEndedServerGoUnlessHeld)
{
	g_world.ended = {5555, 6666};
	make(ticket(1, 5555), false);
	int held = make(ticket(1, 6666));
	make(ticket(1, 7777), false);
	t_turn turn;

	EXPECT_EQ(take(&turn), TURN_TAKEN);
	EXPECT_FALSE(exists(ticket(1, 5555)));
	EXPECT_TRUE(exists(ticket(1, 6666))) << "a held ticket was removed";
	EXPECT_TRUE(exists(ticket(1, 7777))) << "a ticket of a live server was removed";
	give_turn(&turn);
	close(held);
}

} // namespace
