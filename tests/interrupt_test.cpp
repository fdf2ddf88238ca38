// A client interrupted from outside (Ctrl-C, a kill, a closed terminal)
// leaves nothing behind: no progress line, no ticket, and at the server a
// message closed short, never one run on into the next client's. It says
// how far it got and ends with 128 + the signal. A signal that was
// ignored or blocked when it started, as nohup ignores SIGHUP, is not
// caught.

#include "e2e.h"

#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

struct s_interrupt_case {
	int sig;
	const char *name;
};
typedef struct s_interrupt_case t_interrupt_case;

const t_interrupt_case k_cases[] = {
        {SIGINT, "SIGINT"},
        {SIGTERM, "SIGTERM"},
        {SIGHUP, "SIGHUP"},
};

// Long enough that the transfer is still going when the progress line
// first shows, a second in, on any machine.
constexpr size_t k_long = 100000;

std::string bits_of(size_t length)
{
	return std::to_string(7 * (length + 1));
}

class Interrupt : public E2E {
      protected:
	int master = -1;
	std::string terminal; // what the client wrote to its terminal

	void TearDown() override
	{
		if (master >= 0)
			close(master);
		E2E::TearDown();
	}

	// A client with its standard error on a pseudo-terminal.
	t_child &client_on_terminal(const std::vector<std::string> &argv)
	{
		terminal.clear();
		if (master >= 0)
			close(master);
		return spawn_on_terminal(argv, &master);
	}

	void drain()
	{
		read_ready(master, &terminal);
	}
};

} // namespace

// Mid-transfer, with the progress line on the screen. The acknowledgements
// it counts must match what the server wrote: each byte is written before
// its last bit is answered, and a character left half sent is dropped.
TEST_F(Interrupt, MidTransferErasesTheLineGivesUpTheTicketAndExits128PlusN)
{
	std::string msg = seven_bit_text(k_long, 7);
	const std::regex last_line("\r\033\\[Kclient: interrupted after ([0-9]+) of " +
	                           std::to_string(k_long) + " bytes \\(([0-9]+) of " +
	                           bits_of(k_long) + " bits acknowledged\\)\r\n");
	for (const t_interrupt_case &row : k_cases) {
		SCOPED_TRACE(row.name);
		t_child &s = start_server();
		std::string lock = lock_dir();
		t_child &c = client_on_terminal({k_client, pid_of(s), msg});
		ASSERT_TRUE(wait_for(
		        [&] {
			        drain();
			        return terminal.find(" bytes/s") != std::string::npos;
		        },
		        20000))
		        << "no progress line: " << terminal;
		ASSERT_EQ(tickets_of(lock, s).size(), 1u);
		kill(c.pid, row.sig);
		ASSERT_TRUE(wait_exit(c, 10000));
		drain();
		EXPECT_EQ(exit_code(c), 128 + row.sig);
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});

		// The erase and the line come last, after the last redraw.
		size_t redraw = terminal.rfind("\rclient: ");
		ASSERT_NE(redraw, std::string::npos);
		size_t erase = terminal.rfind("\r\033[Kclient: interrupted");
		ASSERT_NE(erase, std::string::npos) << terminal;
		std::smatch got;
		std::string tail = terminal.substr(erase);
		ASSERT_TRUE(std::regex_match(tail, got, last_line)) << tail;
		long arrived = std::stol(got[1]);
		long acks = std::stol(got[2]);

		ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 1; }, 10000))
		        << "the server's output was not closed";
		std::string body = body_of(s);
		EXPECT_EQ(body.back(), '\0');
		std::string part = messages_of(body)[0];
		EXPECT_EQ(part, msg.substr(0, part.size())) << "shifted";
		EXPECT_LT(part.size(), msg.size());
		long bytes = static_cast<long>(part.size());
		EXPECT_GE(acks, 7 * bytes - 1);
		EXPECT_LE(acks, 7 * bytes + 6);
		// The bytes it names are on the output; the server may have
		// written one more, whose last bit it had not yet answered.
		EXPECT_LE(arrived, bytes);
		EXPECT_GE(arrived, bytes - 1);
	}
}

// Behind a ticket held by the test: it has sent nothing, and gives up
// only its own ticket, never the one ahead.
TEST_F(Interrupt, WaitingInTheQueueLeavesOnlyTheTicketAhead)
{
	for (const t_interrupt_case &row : k_cases) {
		SCOPED_TRACE(row.name);
		t_child &s = start_server();
		std::string lock = lock_dir();
		int held = hold_ticket(lock, s);
		ASSERT_GE(held, 0);
		std::string msg = "waited in vain";
		t_child &c = spawn({k_client, pid_of(s), msg});
		ASSERT_TRUE(wait_for([&] { return tickets_of(lock, s).size() == 2; }, 10000))
		        << tickets_of(lock, s).size() << " tickets; the client "
		        << (wait_exit(c, 0) ? "ended with " + std::to_string(exit_code(c)) + ": " +
		                                      err_of(c)
		                            : "still runs")
		        << "; the server wrote " << body_of(s).size() << " bytes";
		kill(c.pid, row.sig);
		ASSERT_TRUE(wait_exit(c, 10000));
		EXPECT_EQ(exit_code(c), 128 + row.sig);
		EXPECT_EQ(err_of(c), "client: interrupted after 0 of " +
		                             std::to_string(msg.size()) + " bytes (0 of " +
		                             bits_of(msg.size()) + " bits acknowledged)\n");
		EXPECT_EQ(out_of(c), "");
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{pid_of(s) + ".1"});
		give_up_ticket(lock, s, held);
		t_child *next = nullptr;
		EXPECT_EQ(run({k_client, pid_of(s), "next"}, 30000, &next), 0) << err_of(*next);
		EXPECT_EQ(body_of(s), "next"s + '\0');
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
	}
}

// The waits before the first answer end on an interrupt too: for a
// server that keeps a bit pending (stopped, with a bit the test sent it
// before the client came), and for the first answer (stopped, with the
// client's first bit pending). The client would wait 30 s for either; it
// ends at once, and sends nothing more. The test knows what each wait
// leaves pending at the server, and interrupts the client only once that
// is there: the wait for a quiet server shows in the time of life the
// client writes anew into its ticket, and the one for the first answer
// in its first bit. Without /proc there is no wait for a quiet server: the
// client sends its first bit at once, and waits for the answer.
TEST_F(Interrupt, EndsTheWaitsBeforeTheFirstAnswer)
{
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
#ifdef ZN_PORTABLE_BUILD
	const bool waits_for_quiet = false;
#else
	const bool waits_for_quiet = true;
#endif
	const struct {
		const char *name;
		bool left_pending;
	} rows[] = {{"a quiet server", true}, {"the first answer", false}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		t_child &s = start_server();
		std::string lock = lock_dir();
		kill_child(s, SIGSTOP);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
		// Never continued: its answer would end the test.
		if (row.left_pending) {
			ASSERT_EQ(kill(s.pid, SIGUSR2), 0);
		}
		// 'n' begins with a 1: the first bit is a SIGUSR1.
		const bool quiet_wait = row.left_pending && waits_for_quiet;
		const unsigned long long left = (row.left_pending ? signal_bit(SIGUSR2) : 0) |
		                                (quiet_wait ? 0 : signal_bit(SIGUSR1));
		t_child &c = spawn({k_client_patient, pid_of(s), "never sent"});
		// A ticket's first time of life is the one it was made with.
		std::string ticket = lock + "/" + pid_of(s) + ".1";
		long long made = -1;
		ASSERT_TRUE(wait_for(
		        [&] {
			        if (!quiet_wait)
				        return (pending_signals(s.pid) & bits) == left;
			        long long alive = ticket_time(ticket);
			        if (alive > 0 && made < 0)
				        made = alive;
			        return alive > 0 && alive != made;
		        },
		        10000))
		        << "pending at the server: " << (pending_signals(s.pid) & bits);
		kill(c.pid, SIGTERM);
		ASSERT_TRUE(wait_exit(c, 10000)) << "the interrupt did not end its wait";
		EXPECT_EQ(exit_code(c), 128 + SIGTERM) << err_of(c);
		EXPECT_EQ(err_of(c).rfind("client: interrupted", 0), 0u) << err_of(c);
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
		EXPECT_EQ(pending_signals(s.pid) & bits, left) << "it sent a bit";
		kill_child(s);
	}
}

// Started with the signal ignored, as under nohup (SIGHUP) or in the
// background of a script (SIGINT), or blocked, as a program may hand it
// on to what it starts: the signal, sent while the client waits for its
// turn, changes nothing, and the message then arrives whole. A blocked
// one stays pending at the client until it exits.
TEST_F(Interrupt, ASignalIgnoredOrBlockedAtStartIsNotCaught)
{
	for (bool blocked : {false, true})
		for (const t_interrupt_case &row : k_cases) {
			SCOPED_TRACE(std::string(row.name) + (blocked ? " blocked" : " ignored"));
			t_child &s = start_server();
			std::string lock = lock_dir();
			int held = hold_ticket(lock, s);
			ASSERT_GE(held, 0);
			t_spawn opts;
			(blocked ? opts.blocked : opts.ignored) = {row.sig};
			std::string msg = "not interrupted";
			t_child &c = spawn({k_client, pid_of(s), msg}, opts);
			ASSERT_TRUE(wait_for([&] { return blocked_locking(c.pid); }, 10000))
			        << "the client does not wait behind the ticket ahead";
			ASSERT_EQ(kill(c.pid, row.sig), 0);
			if (blocked) {
				ASSERT_TRUE(wait_for(
				        [&] {
					        return wait_exit(c, 0) ||
					               (pending_signals(c.pid) &
					                signal_bit(row.sig)) != 0;
				        },
				        10000));
			}
			give_up_ticket(lock, s, held);
			ASSERT_TRUE(wait_exit(c, 30000));
			EXPECT_EQ(exit_code(c), 0) << err_of(c);
			EXPECT_EQ(err_of(c), "");
			ASSERT_TRUE(wait_body(s, msg.size() + 1, 10000));
			EXPECT_EQ(body_of(s), msg + '\0');
		}
}
