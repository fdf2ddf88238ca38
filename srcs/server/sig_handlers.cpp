#include "server.h"
#include "zn_config.h"

#include <cerrno>

// Signal safety of the three handlers: each one runs with SIGUSR1,
// SIGUSR2 and SIGALRM blocked, so they never nest and the plain fields of
// g_server are never seen half changed. Everything they reach calls only
// write(2), kill(2) and timer_settime(2), all async-signal-safe; none
// allocates or takes a lock. Those calls may change errno, which the
// interrupted code may be about to read, so it is saved and restored.
// events, which main reads, is a volatile sig_atomic_t.

namespace {

void note_event()
{
	g_server.events = (g_server.events + 1) & 0x3fffffff;
}

void on_bit(const siginfo_t *info, int bit)
{
	int saved_errno = errno;

	take_bit(info->si_pid, bit);
	note_event();
	errno = saved_errno;
}

} // namespace

// A 1 bit. Async-signal-safe: see the note at the top of this file.
void sig_handler_1(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	on_bit(info, 1);
}

// A 0 bit. Async-signal-safe: see the note at the top of this file.
void sig_handler_2(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	on_bit(info, 0);
}

// The watch's tick. Async-signal-safe: see the note at the top of this
// file. Only the server's own timer drives the watch: a SIGALRM that
// somebody sends would otherwise count as time passing and release a
// live sender.
void sig_handler_tick(int sig_num, siginfo_t *info, void *context)
{
	int saved_errno = errno;

	(void)sig_num;
	(void)context;
	(void)info;
#if ZN_HAVE_TIMER_CREATE
	if (info->si_code == SI_TIMER)
#endif
		watch_senders();
	note_event();
	errno = saved_errno;
}
