#include "client.h"
#include "protocol.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// SIGINT, SIGTERM and SIGHUP end the client from the handler itself: it
// erases the progress line, removes our ticket, says in one line how far
// the message got, and exits with 128 + the signal's number. It calls
// only unlinkat, write and _exit. A signal that was ignored when we
// started (nohup's SIGHUP) stays ignored.
//
// The handler's copy of our ticket changes only while these signals are
// blocked, around the moments the ticket is made and removed: it never
// leaves a ticket that was just made, nor removes a name that is no
// longer ours and may already be another client's.

volatile sig_atomic_t g_progress_shown;

namespace {

constexpr int k_interrupts[] = {SIGINT, SIGTERM, SIGHUP};

struct s_interrupt {
	volatile sig_atomic_t has_ticket;
	int dir_fd;
	char name[sizeof(t_turn{}.name)];
	long bytes;           // the message's, its terminator left out
	sigset_t before_hold; // the mask to go back to
};

s_interrupt g_interrupt;

void interrupts_in(sigset_t *set)
{
	sigemptyset(set);
	for (int sig : k_interrupts)
		sigaddset(set, sig);
}

void on_interrupt(int sig_num)
{
	char line[192];
	char *at = line;

	if (g_interrupt.has_ticket)
		unlinkat(g_interrupt.dir_fd, g_interrupt.name, 0);
	if (g_progress_shown)
		at = put_text(at, "\r\033[K");
	long arrived = g_client.acks / static_cast<long>(k_bits_per_char);
	at = put_text(at, "client: interrupted after ");
	at = put_number(at, arrived < g_interrupt.bytes ? arrived : g_interrupt.bytes);
	at = put_text(at, " of ");
	at = put_number(at, g_interrupt.bytes);
	at = put_text(at, " bytes (");
	at = put_number(at, g_client.acks);
	at = put_text(at, " of ");
	at = put_number(at, (g_interrupt.bytes + 1) * static_cast<long>(k_bits_per_char));
	at = put_text(at, " bits acknowledged)\n");
	ssize_t written = write(2, line, static_cast<size_t>(at - line));
	(void)written;
	_exit(128 + sig_num);
}

} // namespace

void catch_interrupts(const char *msg)
{
	struct sigaction act = {};
	struct sigaction was = {};

	g_interrupt.bytes = static_cast<long>(strlen(msg));
	act.sa_handler = on_interrupt;
	interrupts_in(&act.sa_mask);
	sigaddset(&act.sa_mask, SIGUSR1);
	sigaddset(&act.sa_mask, SIGALRM);
	for (int sig : k_interrupts) {
		if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
			continue;
		sigaction(sig, &act, nullptr);
	}
}

void hold_interrupts()
{
	sigset_t set;

	interrupts_in(&set);
	sigprocmask(SIG_BLOCK, &set, &g_interrupt.before_hold);
}

void release_interrupts(const t_turn *turn)
{
	g_interrupt.has_ticket = 0;
	if (turn->fd >= 0) {
		g_interrupt.dir_fd = turn->dir_fd;
		memcpy(g_interrupt.name, turn->name, sizeof g_interrupt.name);
		g_interrupt.has_ticket = 1;
	}
	sigprocmask(SIG_SETMASK, &g_interrupt.before_hold, nullptr);
}
