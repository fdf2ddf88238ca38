#include "bounds.h"
#include "client.h"
#include "protocol.h"

#include <cstdio>
#include <unistd.h>

// A long transfer on a terminal shows one line on standard error, redrawn
// in place from main's loop at most every k_progress_every_ms, and erased
// at the end. Until the first acknowledgement, the line says what the
// client waits for. Scripts, whose standard error is no terminal, see
// nothing. Each line goes out in one write; g_progress_shown tells an
// interrupted client that there is a line to erase.

namespace {

void put(const char *from, const char *to)
{
	ssize_t written = write(2, from, static_cast<size_t>(to - from));
	(void)written;
}

} // namespace

void progress_start(t_progress *p, long long now, long total)
{
	p->on = isatty(2) == 1;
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
	long sent = bits_acked / static_cast<long>(k_bits_per_char);
	if (sent > p->total)
		sent = p->total;
	long long elapsed = now - p->start_ms;
	long rate = elapsed > 0 ? static_cast<long>(sent * 1000 / elapsed) : 0;
	char line[160];
	char *at = put_text(line, "\rclient: ");
	at = put_number(at, sent);
	at = put_text(at, " of ");
	at = put_number(at, p->total);
	at = put_text(at, " bytes, ");
	at = put_number(at, rate);
	at = put_text(at, " bytes/s");
	if (rate > 0) {
		at = put_text(at, ", ");
		at = put_number(at, (p->total - sent + rate - 1) / rate);
		at = put_text(at, " s left");
	}
	at = put_text(at, "\033[K");
	g_progress_shown = true;
	put(line, at);
}

// Before any count: what the client waits for, once it has waited long
// enough for a person to wonder.
void progress_wait(t_progress *p, long long now, const char *what)
{
	if (!p->on || now < p->next_ms)
		return;
	p->next_ms = now + k_progress_every_ms;
	char line[160];
	char *at = put_text(line, "\rclient: waiting for ");
	at = put_text(at, what);
	at = put_text(at, "\033[K");
	g_progress_shown = true;
	put(line, at);
}

void progress_end(t_progress *p)
{
	(void)p;
	if (g_progress_shown) {
		static const char erase[] = "\r\033[K";
		put(erase, erase + sizeof erase - 1);
	}
	g_progress_shown = false;
}
