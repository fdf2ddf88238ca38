// The yardstick: two minimal processes that ping-pong one signal each way,
// the way the client and the server wait for each other.
//
//   raw_pair ROUNDS [SENDER [RECEIVER]]
//
// SENDER: "spin" (default) spins on a flag that its SIGUSR1 handler sets;
//         "sigsuspend" sleeps in sigsuspend until the answer comes;
//         "sigwaitinfo" keeps SIGUSR1 blocked and takes each answer with
//         sigwaitinfo, with no handler.
// RECEIVER: "pause" (default) sleeps in pause and answers from its
//         handler; "spin:US" keeps watching for US microseconds after each
//         signal before it sleeps again; "sigwaitinfo" keeps both bit
//         signals blocked, takes each with sigwaitinfo and answers from
//         main, with no handler.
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

void on_answer(int sig_num)
{
	(void)sig_num;
	g_answered = 1;
}

void on_bit(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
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

[[noreturn]] void take_bits(const sigset_t *bits)
{
	for (;;) {
		siginfo_t info;
		if (sigwaitinfo(bits, &info) > 0)
			kill(info.si_pid, SIGUSR1);
	}
}

} // namespace

int main(int argc, char **argv)
{
	long rounds = argc > 1 ? atol(argv[1]) : 100000;
	const char *sender = argc > 2 ? argv[2] : "spin";
	const char *receiver = argc > 3 ? argv[3] : "pause";
	bool suspend = !strcmp(sender, "sigsuspend");
	bool wait_answer = !strcmp(sender, "sigwaitinfo");
	bool wait_bits = !strcmp(receiver, "sigwaitinfo");
	long spin_us = !strncmp(receiver, "spin:", 5) ? atol(receiver + 5) : 0;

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

	sigset_t usr1, bits, before;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	bits = usr1;
	sigaddset(&bits, SIGUSR2);
	sigprocmask(SIG_BLOCK, &bits, &before);

	pid_t pid = fork();
	if (pid == 0) {
		if (wait_bits)
			take_bits(&bits);
		sigaction(SIGUSR1, &bit, nullptr);
		sigaction(SIGUSR2, &bit, nullptr);
		sigprocmask(SIG_SETMASK, &before, nullptr);
		receive(spin_us);
	}
	sigprocmask(SIG_SETMASK, &before, nullptr);
	sigprocmask(SIG_BLOCK, &usr1, nullptr);
	sigaction(SIGUSR1, &answer, nullptr);
	// Let the receiver set itself up: a bit before that ends it.
	struct timespec settle = {0, 50000000};
	nanosleep(&settle, nullptr);
	if (!suspend && !wait_answer)
		sigprocmask(SIG_SETMASK, &before, nullptr);

	long long start = now_ns();
	for (long i = 0; i < rounds; i++) {
		g_answered = 0;
		kill(pid, (i & 1) ? SIGUSR1 : SIGUSR2);
		if (wait_answer) {
			siginfo_t info;
			while (sigwaitinfo(&usr1, &info) != SIGUSR1)
				;
		} else if (suspend)
			while (!g_answered)
				sigsuspend(&before);
		else
			while (!g_answered)
				;
	}
	long long elapsed = now_ns() - start;
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	printf("%.1f\n", static_cast<double>(elapsed) / static_cast<double>(rounds));
	return 0;
}
