// The yardstick: two minimal processes that ping-pong one signal each way,
// the way the client and the server wait for each other.
//
//   raw_pair ROUNDS [SENDER [RECEIVER [SENDER_CPU RECEIVER_CPU]]]
//
// SENDER: "spin" (default) spins on a flag that its SIGUSR1 handler sets;
//         "sigsuspend" sleeps in sigsuspend until the answer comes;
//         "sigwaitinfo" keeps SIGUSR1 blocked and takes each answer with
//         sigwaitinfo, with no handler; "poll" keeps it blocked and keeps
//         looking for the answer with a zero-timeout sigtimedwait.
// RECEIVER: "pause" (default) sleeps in pause and answers from its
//         handler; "spin:US" keeps watching for US microseconds after each
//         signal before it sleeps again; "sigwaitinfo" keeps both bit
//         signals blocked, takes each with sigwaitinfo and answers from
//         main, with no handler; "poll" keeps them blocked and keeps
//         looking with a zero-timeout sigtimedwait, answering from main.
// SENDER_CPU, RECEIVER_CPU: hold each side to that CPU (-1: anywhere).
//
// Prints the mean round trip in nanoseconds, then the CPU time both
// sides used per round trip, in nanoseconds.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_answered;
volatile sig_atomic_t g_events;

const struct timespec k_no_wait = {0, 0};

long long now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void hold_to(int cpu)
{
	if (cpu < 0)
		return;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	sched_setaffinity(0, sizeof one, &one);
}

// The time a process has run so far, in nanoseconds, from the
// scheduler's own count (pid 0: this process).
double ran_ns(pid_t pid)
{
	char path[64];
	snprintf(path, sizeof path, "/proc/%d/schedstat", pid ? static_cast<int>(pid) : getpid());
	FILE *f = fopen(path, "r");
	double ns = 0;
	if (f) {
		if (fscanf(f, "%lf", &ns) != 1)
			ns = 0;
		fclose(f);
	}
	return ns;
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

[[noreturn]] void take_bits(const sigset_t *bits, bool poll)
{
	for (;;) {
		siginfo_t info;
		int sig = poll ? sigtimedwait(bits, &info, &k_no_wait) : sigwaitinfo(bits, &info);
		if (sig > 0)
			kill(info.si_pid, SIGUSR1);
	}
}

} // namespace

int main(int argc, char **argv)
{
	long rounds = argc > 1 ? atol(argv[1]) : 100000;
	const char *sender = argc > 2 ? argv[2] : "spin";
	const char *receiver = argc > 3 ? argv[3] : "pause";
	int sender_cpu = argc > 5 ? atoi(argv[4]) : -1;
	int receiver_cpu = argc > 5 ? atoi(argv[5]) : -1;
	bool suspend = strcmp(sender, "sigsuspend") == 0;
	bool wait_answer = strcmp(sender, "sigwaitinfo") == 0;
	bool poll_answer = strcmp(sender, "poll") == 0;
	bool wait_bits = strcmp(receiver, "sigwaitinfo") == 0;
	bool poll_bits = strcmp(receiver, "poll") == 0;
	long spin_us = strncmp(receiver, "spin:", 5) == 0 ? atol(receiver + 5) : 0;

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
		hold_to(receiver_cpu);
		if (wait_bits || poll_bits)
			take_bits(&bits, poll_bits);
		sigaction(SIGUSR1, &bit, nullptr);
		sigaction(SIGUSR2, &bit, nullptr);
		sigprocmask(SIG_SETMASK, &before, nullptr);
		receive(spin_us);
	}
	hold_to(sender_cpu);
	sigprocmask(SIG_SETMASK, &before, nullptr);
	sigprocmask(SIG_BLOCK, &usr1, nullptr);
	sigaction(SIGUSR1, &answer, nullptr);
	// Let the receiver set itself up: a bit before that ends it.
	struct timespec settle = {0, 50000000};
	nanosleep(&settle, nullptr);
	if (!suspend && !wait_answer && !poll_answer)
		sigprocmask(SIG_SETMASK, &before, nullptr);

	double cpu0 = ran_ns(0) + ran_ns(pid);
	long long start = now_ns();
	for (long i = 0; i < rounds; i++) {
		g_answered = 0;
		kill(pid, (i & 1) ? SIGUSR1 : SIGUSR2);
		if (wait_answer || poll_answer) {
			siginfo_t info;
			while ((poll_answer ? sigtimedwait(&usr1, &info, &k_no_wait)
			                    : sigwaitinfo(&usr1, &info)) != SIGUSR1)
				;
		} else if (suspend)
			while (!g_answered)
				sigsuspend(&before);
		else
			while (!g_answered)
				;
	}
	long long elapsed = now_ns() - start;
	double cpu = ran_ns(0) + ran_ns(pid) - cpu0;
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	printf("%.1f %.1f\n", static_cast<double>(elapsed) / static_cast<double>(rounds),
	       cpu / static_cast<double>(rounds));
	return 0;
}
