#include "client_signals.h"

#include "protocol.h"

#include <csignal>

// The client's signals: the acknowledgements, its own timer, the
// interrupts, and SIGCONT, which continues a stopped process whether or
// not it is blocked, and then waits for main to say that the client was
// stopped. All of them are blocked from the first moment of main, and
// each waits, pending, until main takes it (client_signal_wait.cpp). The one
// exception is a blocking call that is no signal wait, such as a lock
// that another client holds: its signals are let in for that call alone,
// with catchers that only note them, so that the call ends with EINTR
// and the caller acts on what came. An interrupt that was ignored or
// blocked when the client started (nohup's SIGHUP) stays so, and is not
// among them.

namespace {

constexpr int k_interrupts[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t g_all;                     // every signal the client takes
sigset_t g_open;                    // the client's mask while a blocking call lets them in
sigset_t g_ends;                    // the interrupts among them
volatile sig_atomic_t g_caught_end; // an interrupt caught while let in, or 0

void note(int sig_num)
{
	if (sigismember(&g_ends, sig_num) == 1)
		g_caught_end = sig_num;
}

} // namespace

bool take_client_signals()
{
	struct sigaction act = {};
	sigset_t was;

	if (sigprocmask(SIG_BLOCK, nullptr, &was) != 0)
		return false;
	sigemptyset(&g_all);
	sigemptyset(&g_ends);
	sigaddset(&g_all, k_sig_ack);
	sigaddset(&g_all, SIGALRM);
	sigaddset(&g_all, SIGCONT);
	for (int sig : k_interrupts) {
		struct sigaction old;
		if (sigismember(&was, sig) == 1 ||
		    (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN))
			continue;
		sigaddset(&g_all, sig);
		sigaddset(&g_ends, sig);
	}
	if (sigprocmask(SIG_BLOCK, &g_all, nullptr) != 0)
		return false;
	// An acknowledgement is never let in; its default action would end
	// the client. Without SA_RESTART, so that the call they interrupt
	// ends.
	if (signal(k_sig_ack, SIG_DFL) == SIG_ERR)
		return false;
	act.sa_handler = note;
	act.sa_mask = g_all;
	static const int noted[] = {SIGALRM, SIGINT, SIGTERM, SIGHUP};
	for (int sig : noted)
		if (sigismember(&g_all, sig) == 1 && sigaction(sig, &act, nullptr) != 0)
			return false;
	g_open = was;
	sigaddset(&g_open, k_sig_ack);
	sigdelset(&g_open, SIGALRM);
	return true;
}

const sigset_t *client_signals()
{
	return &g_all;
}

bool is_interrupt(int sig)
{
	return sig > 0 && sigismember(&g_ends, sig) == 1;
}

const sigset_t *open_mask()
{
	return &g_open;
}

void let_signals_in()
{
	sigprocmask(SIG_SETMASK, &g_open, nullptr);
}

void shut_signals_out()
{
	sigprocmask(SIG_BLOCK, &g_all, nullptr);
}

bool interrupt_noted()
{
	return g_caught_end != 0;
}

int caught_interrupt()
{
	int sig = g_caught_end;

	g_caught_end = 0;
	return sig;
}
