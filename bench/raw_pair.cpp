// The yardstick: two minimal processes that ping-pong one signal each way,
// the way the client and the server wait for each other.
//
//   raw_pair ROUNDS [SENDER [RECEIVER]]
//
// SENDER: "spin" (default) spins on a flag that its SIGUSR1 handler sets;
//         "sigsuspend" sleeps in sigsuspend until the answer comes.
// RECEIVER: "pause" (default) sleeps in pause and answers from its
//         handler; "spin:US" keeps watching for US microseconds after each
//         signal before it sleeps again.
//
// Prints the mean round trip in nanoseconds.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_answered;
volatile sig_atomic_t g_events;

long long now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void on_answer(int)
{
	g_answered = 1;
}

void on_bit(int, siginfo_t *info, void *)
{
	kill(info->si_pid, SIGUSR1);
	g_events = g_events + 1;
}

[[noreturn]] void receive(long spin_us)
{
	for (;;) {
		sig_atomic_t seen = g_events;
		long long until = now_ns() + spin_us * 1000;
		while (spin_us > 0) {
			if (g_events != seen) {
				seen = g_events;
				until = now_ns() + spin_us * 1000;
			} else if (now_ns() >= until)
				break;
		}
		pause();
	}
}

} // namespace

int main(int argc, char **argv)
{
	long rounds = argc > 1 ? atol(argv[1]) : 100000;
	bool suspend = argc > 2 && !strcmp(argv[2], "sigsuspend");
	long spin_us = argc > 3 && !strncmp(argv[3], "spin:", 5) ? atol(argv[3] + 5) : 0;

	struct sigaction bit = {};
	bit.sa_sigaction = on_bit;
	bit.sa_flags = SA_SIGINFO;
	sigemptyset(&bit.sa_mask);
	sigaddset(&bit.sa_mask, SIGUSR1);
	sigaddset(&bit.sa_mask, SIGUSR2);

	struct sigaction answer = {};
	answer.sa_handler = on_answer;
	answer.sa_flags = SA_RESTART;
	sigemptyset(&answer.sa_mask);

	sigset_t usr1, before;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	sigprocmask(SIG_BLOCK, &usr1, &before);

	pid_t receiver = fork();
	if (receiver == 0) {
		sigaction(SIGUSR1, &bit, nullptr);
		sigaction(SIGUSR2, &bit, nullptr);
		sigprocmask(SIG_SETMASK, &before, nullptr);
		receive(spin_us);
	}
	sigaction(SIGUSR1, &answer, nullptr);
	// Let the receiver install its handlers: a bit before that ends it.
	struct timespec settle = {0, 50000000};
	nanosleep(&settle, nullptr);
	if (!suspend)
		sigprocmask(SIG_SETMASK, &before, nullptr);

	long long start = now_ns();
	for (long i = 0; i < rounds; i++) {
		g_answered = 0;
		kill(receiver, (i & 1) ? SIGUSR1 : SIGUSR2);
		if (suspend)
			while (!g_answered)
				sigsuspend(&before);
		else
			while (!g_answered)
				;
	}
	long long elapsed = now_ns() - start;
	kill(receiver, SIGKILL);
	waitpid(receiver, nullptr, 0);
	printf("%.1f\n", static_cast<double>(elapsed) / static_cast<double>(rounds));
	return 0;
}
