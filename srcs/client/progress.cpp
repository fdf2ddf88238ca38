#include "progress.h"

#include "bounds.h"
#include "client.h"
#include "protocol.h"
#include "report_line.h"

#include <cstdio>
#include <unistd.h>

// A long transfer on a terminal shows one line on standard error, redrawn
// in place from main's loop at most every k_progress_every_ms, and erased
// at the end. Until the first acknowledgement, the line says what the
// client waits for. Scripts, whose standard error is no terminal, see
// nothing. Each line goes out in one write; g_progress_shown tells an
// interrupted client that there is a line to erase.

bool g_progress_shown;

namespace {

constexpr long k_ms_per_s = 1000;
// Back to the start of the line, and erase what is after it.
constexpr const char *k_home = "\r";
constexpr const char *k_erase_rest = "\033[K";

void show(t_line *line)
{
	line_put(line, k_erase_rest);
	g_progress_shown = true;
	line_write(line);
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
		char what[sizeof "server  to answer" + 10];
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
	long rate = elapsed > 0 ? static_cast<long>(sent * k_ms_per_s / elapsed) : 0;
	t_line line = {};
	line_put(&line, k_home);
	line_put(&line, "client: ");
	line_put_number(&line, sent);
	line_put(&line, " of ");
	line_put_number(&line, p->total);
	line_put(&line, " bytes, ");
	line_put_number(&line, rate);
	line_put(&line, " bytes/s");
	if (rate > 0) {
		line_put(&line, ", ");
		line_put_number(&line, (p->total - sent + rate - 1) / rate);
		line_put(&line, " s left");
	}
	show(&line);
}

// Before any count: what the client waits for, once it has waited long
// enough for a person to wonder.
void progress_wait(t_progress *p, long long now, const char *what)
{
	if (!p->on || now < p->next_ms)
		return;
	p->next_ms = now + k_progress_every_ms;
	t_line line = {};
	line_put(&line, k_home);
	line_put(&line, "client: waiting for ");
	line_put(&line, what);
	show(&line);
}

void progress_erase(t_line *line)
{
	if (g_progress_shown) {
		line_put(line, k_home);
		line_put(line, k_erase_rest);
	}
	g_progress_shown = false;
}

void progress_end()
{
	t_line line = {};

	progress_erase(&line);
	if (line.len > 0)
		line_write(&line);
}
