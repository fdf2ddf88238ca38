// The server taking its signals as it did before it took them with
// sigwaitinfo: through a handler for each, which runs only while main lets
// the signals in, and which hands main the signal it caught. main sleeps
// in ppoll on the pidfds of the senders it remembers (so that it sees one
// end at once) or in sigsuspend, and watches with the signals let in.
// Built only into the benchmark's _handlers server, to measure the
// shipped way against it.

#include "bounds.h"
#include "ignored.h"
#include "ownership.h"
#include "protocol.h"
#include "server_signal_wait.h"
#include "server_signals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <ucontext.h>

namespace {

volatile sig_atomic_t g_caught; // the signal a handler caught, or 0
siginfo_t g_info;               // and what the kernel said of it, which the
                                // fences keep on the right side of g_caught
sigset_t g_ours;
sigset_t g_in; // main's mask with the server's signals let in
bool g_ready;
bool g_open; // they are let in, for the watch under way

// Leaves the server's signals blocked once it returns, so that no second
// one is caught before main has taken this one.
void catch_one(int sig_num, siginfo_t *info, void *context)
{
	auto *uc = static_cast<ucontext_t *>(context);

	g_info = *info;
	std::atomic_signal_fence(std::memory_order_release);
	g_caught = sig_num;
	sigorset(&uc->uc_sigmask, &uc->uc_sigmask, &g_ours);
}

void install()
{
	if (g_ready)
		return;
	struct sigaction act = {};
	server_signals(&g_ours);
	act.sa_sigaction = catch_one;
	act.sa_flags = SA_SIGINFO;
	act.sa_mask = g_ours;
	sigprocmask(SIG_BLOCK, nullptr, &g_in);
	for (int sig : {k_sig_one, k_sig_zero, k_sig_tick, k_sig_look}) {
		sigaction(sig, &act, nullptr);
		sigdelset(&g_in, sig);
	}
	g_ready = true;
}

int take(siginfo_t *info)
{
	int sig = g_caught;

	std::atomic_signal_fence(std::memory_order_acquire);
	if (sig != 0) {
		*info = g_info;
		g_caught = 0;
	}
	return sig;
}

void shut_out()
{
	sigprocmask(SIG_BLOCK, &g_ours, nullptr);
	g_open = false;
}

} // namespace

// The server's signals are let in at the first look of a watch, for the
// whole watch, and each look is one at what the handler caught; they are
// shut out again once one is caught, or before main sleeps.
int look_for_signal(siginfo_t *info)
{
	install();
	if (!g_open) {
		sigprocmask(SIG_SETMASK, &g_in, nullptr);
		g_open = true;
	}
	int sig = take(info);
	if (sig != 0)
		shut_out();
	return sig;
}

// A sender that has ended wakes main as a tick would: the watch goes by
// what it finds, not by what woke it.
int wait_signal(siginfo_t *info)
{
	struct pollfd fds[1 + k_ignored_max];
	int ignored[k_ignored_max];
	nfds_t n = 0;

	install();
	if (g_open)
		shut_out();
	// Caught at the very end of a watch, after its last look.
	int sig = take(info);
	if (sig != 0)
		return sig;
	if (served_sender()->fd >= 0)
		fds[n++] = {served_sender()->fd, POLLIN, 0};
	for (int i = 0, n_ignored = ignored_fds(ignored); i < n_ignored; i++)
		fds[n++] = {ignored[i], POLLIN, 0};
	if (n == 0)
		sigsuspend(&g_in);
	else if (ppoll(fds, n, nullptr, &g_in) > 0 && g_caught == 0)
		return k_sig_tick;
	return take(info);
}
