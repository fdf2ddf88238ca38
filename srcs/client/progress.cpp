#include "bounds.h"
#include "client.h"
#include "libzn.h"
#include "protocol.h"

#include <cstdio>
#include <unistd.h>

// A long transfer on a terminal shows one line on standard error, redrawn
// in place from main's loop at most every k_progress_every_ms, and erased
// at the end. Until the first acknowledgement, the line says what the
// client waits for. Scripts, whose standard error is no terminal, see
// nothing.

void progress_start(t_progress *p, long long now, long total)
{
	p->on = isatty(2) == 1;
	p->shown = false;
	p->start_ms = now;
	p->next_ms = now + k_progress_after_ms;
	p->total = total;
}

void progress_update(t_progress *p, long long now, long bits_acked)
{
	if (bits_acked == 0) {
		char what[64];
		snprintf(what, sizeof what, "server %d to answer", g_client.srv_pid);
		progress_wait(p, now, what);
		return;
	}
	if (!p->on || now < p->next_ms)
		return;
	p->next_ms = now + k_progress_every_ms;
	p->shown = true;
	long sent = bits_acked / static_cast<long>(k_bits_per_char);
	if (sent > p->total)
		sent = p->total;
	long long elapsed = now - p->start_ms;
	long rate = elapsed > 0 ? static_cast<long>(sent * 1000 / elapsed) : 0;
	zn_putstr_fd("\rclient: ", 2);
	zn_putnbr_fd(static_cast<int>(sent), 2);
	zn_putstr_fd(" of ", 2);
	zn_putnbr_fd(static_cast<int>(p->total), 2);
	zn_putstr_fd(" bytes, ", 2);
	zn_putnbr_fd(static_cast<int>(rate), 2);
	zn_putstr_fd(" bytes/s", 2);
	if (rate > 0) {
		zn_putstr_fd(", ", 2);
		zn_putnbr_fd(static_cast<int>((p->total - sent + rate - 1) / rate), 2);
		zn_putstr_fd(" s left", 2);
	}
	zn_putstr_fd("\033[K", 2);
}

// Before any count: what the client waits for, once it has waited long
// enough for a person to wonder.
void progress_wait(t_progress *p, long long now, const char *what)
{
	if (!p->on || now < p->next_ms)
		return;
	p->next_ms = now + k_progress_every_ms;
	p->shown = true;
	zn_putstr_fd("\rclient: waiting for ", 2);
	zn_putstr_fd(what, 2);
	zn_putstr_fd("\033[K", 2);
}

void progress_end(t_progress *p)
{
	if (p->shown)
		zn_putstr_fd("\r\033[K", 2);
	p->shown = false;
}
