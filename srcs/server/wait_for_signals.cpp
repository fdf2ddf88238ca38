#include "bounds.h"
#include "server.h"
#include "zn_config.h"

#include <csignal>
#include <ctime>
#include <poll.h>
#include <unistd.h>

// The handlers measure silence and waiting with it too: it is read
// through the vDSO, without a system call, and is async-signal-safe.
long long clock_ns()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

namespace {

long long rest_until_ns; // no watching for signals before this time
long long crowded_ns;    // when main last saw a sign of a crowded machine
sigset_t signals_in;     // main's mask with the server's three signals let in
sigset_t signals_out;    // and with them blocked

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	__asm__ __volatile__("yield");
#endif
}

// While signals keep coming, main stays awake and watches events: a
// signal that finds the process running is delivered sooner than one
// that must wake it from its sleep. Once none has come for k_spin_us, main
// goes to sleep, so an idle server uses no processor time.
//
// When the processors are all taken, watching only takes time from the
// client. Two signs tell main so: a gap of k_spin_preempted_us between
// two looks at the clock (another process had its processor for a time
// slice; shorter gaps are interrupts, or a virtual machine's host), or a
// watch that runs out in the middle of a message (a live client answers
// within microseconds unless it is kept from running). One sign alone
// may be chance; when a second comes within k_spin_signs_ms, main does
// not watch at all for k_spin_rest_ms, and sleeps after every signal.
// Kept off the CPU of its sender (follow.cpp), the watch takes no time
// from the sender, and is what takes stray signals at once: it goes on.
//
// A watch that goes on while bits come also stops, without a sleep, when
// a new sender owns the server and every k_cpu_look_ms: main then looks
// where that sender runs, and may follow it (follow.cpp). Returns
// whether main is to look rather than sleep.
bool spin_while_busy()
{
	sig_atomic_t seen = g_server.events;
	sig_atomic_t owner = g_server.serving;
	long long now = clock_ns();
	long long until = now + k_spin_us * 1000;
	long long look_at = now + k_cpu_look_ms * 1000000LL;

	for (;;) {
		for (int i = 0; i < 64 && g_server.events == seen; i++)
			cpu_relax();
		long long last = now;
		now = clock_ns();
		bool crowded = now - last > k_spin_preempted_us * 1000;
		if (g_server.write_errno)
			return false;
		if (g_server.serving != owner || (owner != k_no_sender && now >= look_at))
			return true;
		if (g_server.events != seen) {
			seen = g_server.events;
			until = now + k_spin_us * 1000;
		} else if (now >= until)
			crowded = crowded || g_server.serving != 0;
		if (crowded && !apart_from_sender()) {
			if (now - crowded_ns < k_spin_signs_ms * 1000000LL)
				rest_until_ns = now + k_spin_rest_ms * 1000000LL;
			crowded_ns = now;
			return false;
		}
		if (now >= until)
			return false;
	}
}

// Sleeps until a signal comes or, with pidfds, a sender it remembers
// ends: one system call, which lets the signals in while it sleeps. The
// owner and the ignored senders are watched through their pidfds. When
// one has ended and none of its bits waits to be delivered, the watch
// looks at once: the owner is released before its PID can go to a new
// process, whose bits then start a message of their own.
void sleep_watching()
{
#if ZN_HAVE_PIDFD
	if (g_server.watching) {
		struct pollfd fds[1 + k_ignored_room];
		nfds_t n = 0;

		if (g_server.owner.fd >= 0)
			fds[n++] = {g_server.owner.fd, POLLIN, 0};
		for (int i = 0; i < g_server.n_ignored; i++)
			if (g_server.ignored[i].fd >= 0)
				fds[n++] = {g_server.ignored[i].fd, POLLIN, 0};
		if (ppoll(fds, n, nullptr, &signals_in) > 0 && pending_bits() == 0)
			watch_senders();
		return;
	}
#endif
	sigsuspend(&signals_in);
}

} // namespace

// main keeps the three signals blocked outside its waits, so that it
// reads the tables of senders while no handler can change them, and so
// that a signal that comes while it is busy waits for the next wait.
void close_signals()
{
	sigset_t ours;

	server_signals(&ours);
	sigprocmask(SIG_BLOCK, &ours, &signals_in);
	sigprocmask(SIG_BLOCK, nullptr, &signals_out);
	sigdelset(&signals_in, SIGUSR1);
	sigdelset(&signals_in, SIGUSR2);
	sigdelset(&signals_in, SIGALRM);
}

// The handlers do all the work; main only decides how to wait. While it
// follows its sender to the sender's CPU it sleeps after every signal;
// otherwise it watches while signals come, then sleeps.
void wait_for_signals()
{
	follow_sender();
	if (k_spin_us > 0 && !following() && clock_ns() >= rest_until_ns) {
		sigprocmask(SIG_SETMASK, &signals_in, nullptr);
		bool look = spin_while_busy();
		sigprocmask(SIG_SETMASK, &signals_out, nullptr);
		if (look)
			return;
	}
	if (g_server.write_errno)
		return;
	sleep_watching();
}
