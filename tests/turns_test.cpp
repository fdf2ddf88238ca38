// Many senders, and senders that vanish or stall: the server serves one
// message at a time and never writes a mixed or shifted one.

#include "e2e.h"

#include <algorithm>
#include <string>

using namespace std::string_literals;

using Turns = E2E;

namespace {

bool is_prefix(const std::string &part, const std::string &whole)
{
	return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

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
	for (int round = 0; round < 2; round++) {
		t_child &victim = spawn({k_client, pid_of(s), longer});
		size_t before = body_of(s).size();
		ASSERT_TRUE(wait_body(s, before + 100 + round * 1000, 30000));
		kill_child(victim);
		// Its last bit may still wait at the server, and the next
		// client's first could merge with it; once taken, it closes the
		// truncated message.
		ASSERT_TRUE(wait_for(
		        [&] { return messages_of(body_of(s)).size() == size_t(2 * round + 1); },
		        10000));
		ASSERT_EQ(run({k_client, pid_of(s), "whole " + std::to_string(round)}), 0);
	}
	ASSERT_TRUE(wait_for([&] { return messages_of(body_of(s)).size() == 4; }, 10000));
	std::vector<std::string> got = messages_of(body_of(s));
	for (int round = 0; round < 2; round++) {
		EXPECT_TRUE(is_prefix(got[2 * round], longer)) << "round " << round << " shifted";
		EXPECT_GE(got[2 * round].size(), 100u + round * 1000);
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

TEST_F(Turns, ASenderThatStaysSilentIsPassedWithinTheBound)
{
	t_child &s = start_server();
	t_child &silent = spawn({k_fake_client, pid_of(s), "xyz", "--bits", "3", "--then", "hold"});
	// The silent sender must own the server before our client comes.
	ASSERT_TRUE(wait_output(
	        silent, [](const std::string &o) { return o == "holding\n"; }, 5000));
	t_child *cl = nullptr;
	// The silence bound is 5 s and the watch ticks every second.
	EXPECT_EQ(run({k_client, pid_of(s), "after"}, 20000, &cl), 0) << err_of(*cl);
	ASSERT_TRUE(wait_body(s, 6, 5000));
	EXPECT_EQ(body_of(s), "after"s + '\0');
}

TEST_F(Turns, ASenderReleasedForSilenceIsNotTakenBackMidMessage)
{
	t_child &s = start_server(k_server_fast);
	// Ten bits: one character written and three bits of the next. Then it
	// sleeps past the server's silence bound (1 s) and tries to go on.
	t_child &sleeper = spawn({k_fake_client, pid_of(s), "abcdef", "--bits", "10", "--then",
	                          "resume:2500", "--ack-ms", "1500"});
	ASSERT_TRUE(wait_exit(sleeper, 15000));
	EXPECT_EQ(exit_code(sleeper), 3) << "its later bits were taken";
	EXPECT_EQ(body_of(s), "a"s + '\0');
	ASSERT_EQ(run({k_client_fast, pid_of(s), "next"}), 0);
	ASSERT_TRUE(wait_body(s, 7, 5000));
	EXPECT_EQ(body_of(s), "a"s + '\0' + "next" + '\0');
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
				EXPECT_TRUE(owner_code != 0 && is_prefix(m, longer))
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
