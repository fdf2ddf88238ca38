#include "progress.h"

#include "bounds.h"
#include "client.h"
#include "clock.h"
#include "how_far.h"
#include "process.h"
#include "report_line.h"

#include <cstdio>
#include <unistd.h>

// A long transfer on a terminal shows one line on standard error, redrawn
// in place from main's loop at most every k_progress_every_ms, and erased
// at the end. Until the first acknowledgement, the line says what the
// client waits for. Scripts, whose standard error is no terminal, see
// nothing. Each line goes out in one write; g_shown tells an interrupted
// client that there is a line to erase.

namespace {

bool g_shown; // a progress line is on the screen

// Back to the start of the line, and erase what is after it.
constexpr const char *k_home = "\r";
constexpr const char *k_erase_rest = "\033[K";

void show(t_line *line)
{
	line_printf(line, "%s", k_erase_rest);
	g_shown = true;
	line_write(line);
}

} // namespace

void progress_start(t_progress *p, long long now)
{
	p->on = isatty(2) == 1;
	p->start_ms = now;
	p->next_ms = now + k_progress_after_ms;
}

void progress_update(t_progress *p, long long now)
{
	if (g_client.acks == 0) {
		char what[sizeof "server  to answer" + k_pid_digits_max];
		snprintf(what, sizeof what, "server %d to answer", g_client.srv_pid);
		progress_wait(p, now, what);
		return;
	}
	if (!p->on || now < p->next_ms)
		return;
	p->next_ms = now + k_progress_every_ms;
	t_how_far got = how_far();
	long sent = got.bytes_done;
	long long elapsed = now - p->start_ms;
	long rate = elapsed > 0 ? static_cast<long>(sent * k_ms_per_s / elapsed) : 0;
	t_line line = {};
	line_printf(&line, "%sclient: %ld of %ld bytes, %ld bytes/s", k_home, sent, got.bytes,
	            rate);
	if (rate > 0)
		line_printf(&line, ", %ld s left", (got.bytes - sent + rate - 1) / rate);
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
	line_printf(&line, "%sclient: waiting for %s", k_home, what);
	show(&line);
}

void progress_erase(t_line *line)
{
	if (g_shown)
		line_printf(line, "%s%s", k_home, k_erase_rest);
	g_shown = false;
}

void progress_end()
{
	t_line line = {};

	progress_erase(&line);
	if (line.len > 0)
		line_write(&line);
}
