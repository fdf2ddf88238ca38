// The server's state machine, one sender at a time, called as main calls
// it (take_bit for each bit the kernel vouches for, watch_senders for each
// tick), with stand-ins for the system (server_stand_ins.h): the rules of
// the owner, the waiters and the ignored senders, on a clock the test
// moves and processes it starts and ends.

#include "bounds.h"
#include "ownership.h"
#include "protocol.h"
#include "server.h"
#include "server_signals.h"
#include "server_stand_ins.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr pid_t k_a = 1001;
constexpr pid_t k_b = 1002;
constexpr pid_t k_c = 1003;

// The bits of a message as the client sends them, its terminator's too.
std::string bits_of(const std::string &text)
{
	std::string bits;

	for (size_t i = 0; i <= text.size(); i++) {
		char c = i < text.size() ? text[i] : k_terminator;
		for (int b = static_cast<int>(k_bits_per_char) - 1; b >= 0; b--)
			bits += ((c >> b) & 1) ? '1' : '0';
	}
	return bits;
}

void send_bits(pid_t from, const std::string &bits)
{
	for (char b : bits)
		take_bit(from, b == '1' ? 1 : 0);
}

class ServerState : public ::testing::Test {
      protected:
	void SetUp() override
	{
		stand_ins_reset();
		init_message();
		init_ownership(true);
	}
	void TearDown() override
	{
		init_ownership(true);
		EXPECT_EQ(open_descriptors(), 0) << "a descriptor was left open";
	}
	// A new process that sends the first n bits of text's message.
	void begin(pid_t pid, const std::string &text, size_t n)
	{
		start_process(pid);
		send_bits(pid, bits_of(text).substr(0, n));
	}
};

// A second sender's bit while one is served is neither counted nor
// answered: the sender is remembered with that bit, and served the
// moment the first message ends, in order of arrival.
TEST_F(ServerState, OneSenderAtATimeAndTheOthersInTurnWithTheirFirstBit)
{
	begin(k_a, "Hi", 3);
	begin(k_b, "Yo", 1);
	begin(k_c, "Ok", 1);
	EXPECT_EQ(answers_to(k_a), 3);
	EXPECT_EQ(answers_to(k_b), 0);
	EXPECT_EQ(answers_to(k_c), 0);

	send_bits(k_a, bits_of("Hi").substr(3));
	EXPECT_EQ(answers_to(k_b), 1) << "the first waiter is served as the message ends";
	EXPECT_EQ(answers_to(k_c), 0);
	send_bits(k_b, bits_of("Yo").substr(1));
	EXPECT_EQ(answers_to(k_c), 1);
	send_bits(k_c, bits_of("Ok").substr(1));

	EXPECT_EQ(written(), std::string("Hi\0Yo\0Ok\0", 9));
	EXPECT_EQ(answers_to(k_a), 21);
	EXPECT_EQ(answers_to(k_b), 21);
	EXPECT_EQ(answers_to(k_c), 21);
}

// An owner that has ended is let go at the next tick, or at once when
// another sender's bit comes; what it wrote is closed with a zero byte,
// and nothing is written for one that wrote nothing.
TEST_F(ServerState, AnOwnerThatEndsIsLetGoAtTheTickOrAtAnotherSendersBit)
{
	struct {
		const char *what;
		size_t bits_sent;
		bool by_tick;
		std::string closed;
	} rows[] = {
	        {"two characters written, a tick", 17, true, std::string("Ab\0", 3)},
	        {"two characters written, another bit", 17, false, std::string("Ab\0", 3)},
	        {"nothing written, a tick", 3, true, ""},
	        {"nothing written, another bit", 3, false, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		begin(k_a, "Abc", row.bits_sent);
		end_process(k_a);
		if (row.by_tick)
			watch_senders();
		begin(k_b, "x", 1);
		EXPECT_EQ(answers_to(k_b), 1) << "the next sender waits for nobody";
		send_bits(k_b, bits_of("x").substr(1));
		EXPECT_EQ(written(), row.closed + std::string("x\0", 2));
		TearDown();
	}
}

// An owner silent for the silence bound is let go at the tick after it,
// not before; it is ignored while it exists, so that it is never taken
// back in the middle of its message, and forgotten once it has ended.
TEST_F(ServerState, ASilentOwnerIsLetGoAtTheBoundAndIgnoredUntilItEnds)
{
	begin(k_a, "Ab", 10);
	begin(k_b, "x", 1);
	advance_ms(k_silence_ms - 1);
	watch_senders();
	EXPECT_EQ(answers_to(k_b), 0) << "let go before the silence bound";
	advance_ms(1);
	watch_senders();
	EXPECT_EQ(answers_to(k_b), 1) << "the waiter is served once the silent owner is let go";
	EXPECT_EQ(written(), std::string("A\0", 2));

	int answered = answers_to(k_a);
	send_bits(k_a, bits_of("Ab").substr(10, 4));
	EXPECT_EQ(answers_to(k_a), answered) << "an ignored sender was answered";
	send_bits(k_b, bits_of("x").substr(1));
	send_bits(k_a, bits_of("Ab").substr(14));
	EXPECT_EQ(answers_to(k_a), answered) << "an ignored sender was answered by a free server";
	EXPECT_EQ(written(), std::string("A\0x\0", 4)) << "an ignored sender's bits were taken";

	begin(k_c, "y", 7);
	EXPECT_EQ(answers_to(k_c), 7) << "the ignored sender kept the server";
	send_bits(k_c, bits_of("y").substr(7));
	end_process(k_a);
	watch_senders();
	start_process(k_a);
	send_bits(k_a, bits_of("z"));
	EXPECT_EQ(written(), std::string("A\0x\0y\0z\0", 8)) << "a new process with the PID";
}

// While the table of ignored senders is full of senders that still exist,
// a silent owner keeps the server: let go, it would be taken back in the
// middle of its message. Once one of them has ended, there is room.
TEST_F(ServerState, AFullTableOfIgnoredSendersLeavesASilentOwnerTheServer)
{
	const pid_t first = 2000;
	for (pid_t pid = first; pid < first + k_ignored_max; pid++) {
		begin(pid, "q", 3);
		advance_ms(k_silence_ms);
		watch_senders();
	}
	begin(k_a, "Ab", 3);
	advance_ms(k_silence_ms);
	watch_senders();
	begin(k_b, "x", 1);
	EXPECT_EQ(answers_to(k_b), 0) << "a silent owner was let go with no room to ignore it";

	end_process(first);
	watch_senders();
	EXPECT_EQ(answers_to(k_b), 1) << "an ignored sender that ended left no room";
	send_bits(k_a, bits_of("Ab").substr(3));
	send_bits(k_b, bits_of("x").substr(1));
	EXPECT_EQ(written(), std::string("x\0", 2));
}

// A bit that comes with the PID of an owner that has ended is the last
// the owner sent or the first of a new process that got the PID, and
// nobody can tell which: it is neither taken nor answered, and the bit
// of that kind already pending behind it is dropped too. The new process
// is served from the bit after those.
TEST_F(ServerState, ABitNobodyCanTellFromADeadOwnersIsDropped)
{
	struct {
		const char *what;
		size_t bits_sent; // by the owner that ends, of "Ab"
	} rows[] = {
	        {"the bit ends a character", 13},
	        {"the bit is inside a character", 9},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		begin(k_a, "Ab", row.bits_sent);
		end_process(k_a);
		start_process(k_a);
		set_pending(k_pending_one);
		int answered = answers_to(k_a);
		take_bit(k_a, 0);
		set_pending(0);
		take_bit(k_a, 1);
		EXPECT_EQ(answers_to(k_a), answered) << "a bit of either process was answered";
		EXPECT_EQ(written(), std::string("A\0", 2)) << "the dead owner's message";
		send_bits(k_a, bits_of("n"));
		EXPECT_EQ(written(), std::string("A\0n\0", 4)) << "the new process's message";
		EXPECT_EQ(answers().back().generation, 2);
		TearDown();
	}
}

// Senders beyond the table of waiters are not remembered, and so never
// answered; those in it are served in order of arrival.
TEST_F(ServerState, SendersBeyondTheTableOfWaitersAreNotAnswered)
{
	const pid_t first = 3000;
	const pid_t beyond = first + k_waiters_max;
	begin(k_a, "A", 1);
	for (pid_t pid = first; pid <= beyond; pid++)
		begin(pid, "w", 1);
	send_bits(k_a, bits_of("A").substr(1));
	for (pid_t pid = first; pid < beyond; pid++) {
		ASSERT_EQ(answers_to(pid), 1) << "waiter " << pid - first << " out of turn";
		send_bits(pid, bits_of("w").substr(1));
	}
	EXPECT_EQ(answers_to(beyond), 0);
	EXPECT_EQ(written().size(), 2u * (1 + k_waiters_max));
}

// A waiter that has ended, or has waited longer than its client does, is
// forgotten; a new process with an ended waiter's PID waits behind the
// others with a first bit of its own. A waiter that sends again keeps
// its place and its first bit.
TEST_F(ServerState, AWaiterThatEndedOrGaveUpIsForgottenAndOneThatWaitsKeepsItsPlace)
{
	enum e_case { ENDED, GAVE_UP, PID_REUSED, SENT_AGAIN };
	const std::string owned(40, 'A');
	const std::string a = owned + '\0';
	struct {
		const char *what;
		e_case how;
		std::string want;
	} rows[] = {
	        {"ended", ENDED, a + std::string("y\0", 2)},
	        {"gave up", GAVE_UP, a + std::string("y\0", 2)},
	        {"its PID reused", PID_REUSED, a + std::string("y\0\"\0", 4)},
	        {"sent again", SENT_AGAIN, a + std::string("x\0y\0", 4)},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		SetUp();
		const std::string a_bits = bits_of(owned);
		size_t sent = 1;
		begin(k_a, owned, sent);
		begin(k_b, "x", 1);
		if (row.how == GAVE_UP) {
			// The owner keeps sending; the second waiter comes late.
			for (long ms = 0; ms <= k_waiter_max_ms; ms += k_silence_ms / 2) {
				advance_ms(k_silence_ms / 2);
				watch_senders();
				send_bits(k_a, a_bits.substr(sent++, 1));
			}
			begin(k_c, "y", 1);
			advance_ms(k_tick_ms);
			watch_senders();
		} else {
			begin(k_c, "y", 1);
		}
		if (row.how == ENDED || row.how == PID_REUSED)
			end_process(k_b);
		if (row.how == PID_REUSED)
			begin(k_b, "\"", 1);
		if (row.how == SENT_AGAIN)
			take_bit(k_b, 0);
		send_bits(k_a, a_bits.substr(sent));
		if (row.how == SENT_AGAIN)
			send_bits(k_b, bits_of("x").substr(1));
		send_bits(k_c, bits_of("y").substr(1));
		if (row.how == PID_REUSED)
			send_bits(k_b, bits_of("\"").substr(1));
		EXPECT_EQ(written(), row.want);
		TearDown();
	}
}

// The tick runs only while somebody is served, waits or is ignored: an
// idle server has no timer running.
TEST_F(ServerState, TheTickIsArmedOnlyWhileThereIsSomethingToWatch)
{
	watch_senders();
	EXPECT_EQ(ticks_armed(), 0);
	begin(k_a, "Hi", 7);
	EXPECT_EQ(ticks_armed(), 1) << "once for the whole message, not once a bit";
	watch_senders();
	EXPECT_EQ(ticks_armed(), 2);
	send_bits(k_a, bits_of("Hi").substr(7));
	watch_senders();
	EXPECT_EQ(ticks_armed(), 2) << "armed for an idle server";
}

// A server whose output fails serves nobody from then on: the bit that
// made it fail, and every later one, is neither answered nor written.
TEST_F(ServerState, AServerThatCannotWriteServesNobody)
{
	begin(k_a, "Hi", 6);
	fail_writes(EPIPE);
	take_bit(k_a, 0);
	EXPECT_EQ(answers_to(k_a), 6);
	fail_writes(0);
	send_bits(k_a, bits_of("Hi").substr(7));
	begin(k_b, "x", 7);
	watch_senders();
	EXPECT_EQ(answers_to(k_a), 6);
	EXPECT_EQ(answers_to(k_b), 0);
	EXPECT_EQ(written(), "");
}

} // namespace
