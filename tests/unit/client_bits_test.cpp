// The sending side of the wire, as main drives it: init_client, then
// send_message for each SIGUSR1 main takes, with a stand-in for the
// server that records each signal sent to it. The masks, the order of the
// bits, the terminator, and which SIGUSR1 counts as an answer.

#include "client.h"
#include "how_far.h"
#include "protocol.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr pid_t k_server_pid = 4242;

std::vector<int> g_sent; // each signal sent to the server, in order
int g_send_errno;        // the next send fails with it, when not 0

// A SIGUSR1 as main takes it: from pid, with the code the kernel gives
// kill(2), or another.
void take(pid_t pid, int code = SI_USER)
{
	siginfo_t info = {};
	info.si_signo = k_sig_ack;
	info.si_code = code;
	info.si_pid = pid;
	send_message(k_sig_ack, &info, nullptr);
}

// The bits the server got, '1' for k_sig_one and '0' for k_sig_zero.
std::string bits_sent()
{
	std::string bits;

	for (int sig : g_sent)
		bits += sig == k_sig_one ? '1' : sig == k_sig_zero ? '0' : '?';
	return bits;
}

class ClientBits : public ::testing::Test {
      protected:
	void SetUp() override
	{
		g_sent.clear();
		g_send_errno = 0;
		g_client = {};
	}
	// The start signal, which main sends itself, then an answer to each bit.
	void answer_all()
	{
		take(getpid());
		for (int i = 0; i < 1000 && !g_client.done; i++)
			take(k_server_pid);
	}
};

} // namespace

int signal_server(int sig)
{
	if (g_send_errno != 0) {
		errno = g_send_errno;
		return -1;
	}
	g_sent.push_back(sig);
	return 0;
}

TEST_F(ClientBits, EachCharacterTravelsAsItsSevenBitsMostSignificantFirstThenTheTerminator)
{
	init_client(k_server_pid, "Hi");
	EXPECT_EQ(g_client.mask, 128);
	answer_all();
	// 'H' 0x48, 'i' 0x69, and seven 0 bits.
	EXPECT_EQ(bits_sent(), "1001000"
	                       "1101001"
	                       "0000000");
	EXPECT_EQ(g_client.done, 1);
	EXPECT_EQ(g_client.acks, 21);
	t_how_far got = how_far();
	EXPECT_EQ(got.bytes_done, 2);
	EXPECT_EQ(got.bytes, 2);
	EXPECT_EQ(got.bits_done, 21);
	EXPECT_EQ(got.bits, 21);
	take(k_server_pid);
	EXPECT_EQ(g_sent.size(), 21U) << "a bit went after the terminator's last answer";
}

TEST_F(ClientBits, TheEmptyMessageIsItsTerminatorAlone)
{
	init_client(k_server_pid, "");
	answer_all();
	EXPECT_EQ(bits_sent(), "0000000");
	EXPECT_EQ(g_client.done, 1);
}

// Before the first answer, how far the message got counts no byte; a
// byte counts once its seventh bit is answered.
TEST_F(ClientBits, HowFarCountsAByteOnceItsLastBitIsAnswered)
{
	init_client(k_server_pid, "ab");
	take(getpid());
	for (int answers = 0; answers < 14; answers++) {
		t_how_far got = how_far();
		EXPECT_EQ(got.bits_done, answers);
		EXPECT_EQ(got.bytes_done, answers / 7) << answers << " answers";
		take(k_server_pid);
	}
}

// The first SIGUSR1 starts the transfer, whoever sent it: main's own may
// have merged with another. After it, only a SIGUSR1 the kernel vouches
// came from the server is an answer; any other is noted, and sends
// nothing.
TEST_F(ClientBits, OnlyTheServersVouchedSignalIsAnAnswer)
{
	init_client(k_server_pid, "A");
	take(777, SI_QUEUE);
	ASSERT_EQ(g_sent.size(), 1U) << "the first SIGUSR1 did not start the transfer";
	struct {
		pid_t pid;
		int code;
		pid_t noted;
	} strays[] = {{k_server_pid, SI_QUEUE, 0}, {555, SI_USER, 555}, {0, SI_USER, 0}};
	for (const auto &stray : strays) {
		take(stray.pid, stray.code);
		EXPECT_EQ(g_sent.size(), 1U) << "a stray from " << stray.pid << " sent a bit";
		EXPECT_EQ(g_client.acks, 0);
		EXPECT_EQ(g_client.stray_pid, stray.noted);
		EXPECT_EQ(g_client.stray_at, 0);
	}
	take(k_server_pid);
	EXPECT_EQ(g_client.acks, 1);
	EXPECT_EQ(g_sent.size(), 2U);
}

// A bit lost at the server goes again as the same signal; one that could
// not be sent stops the transfer, with what failed.
TEST_F(ClientBits, ABitGoesAgainAsItWentAndAFailedSendStopsTheTransfer)
{
	init_client(k_server_pid, "@");
	take(getpid());
	take(k_server_pid);
	ASSERT_EQ(bits_sent(), "10");
	EXPECT_EQ(signal_of_bit(), k_sig_zero);
	send_again();
	EXPECT_EQ(bits_sent(), "100");
	g_send_errno = ESRCH;
	take(k_server_pid);
	EXPECT_EQ(g_client.kill_errno, ESRCH);
	EXPECT_EQ(g_client.kill_sig, k_sig_zero);
	g_send_errno = 0;
	take(k_server_pid);
	send_again();
	EXPECT_EQ(bits_sent(), "100") << "a bit went after a send had failed";
}
