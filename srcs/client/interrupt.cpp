#include "interrupt.h"

#include "client_signals.h"
#include "how_far.h"
#include "progress.h"
#include "report_line.h"
#include "turn.h"

#include <fcntl.h>
#include <unistd.h>

// SIGINT, SIGTERM and SIGHUP end the client once main has taken one: it
// erases the progress line, removes its ticket, says in one line how far
// the message got, and exits with 128 + the signal's number. main takes
// them only where it waits, so the ticket it removes is the one the turn
// holds at that moment: never one just being made, nor a name that is no
// longer ours and may already be another client's.

void interrupted(int sig, const t_turn *turn)
{
	t_line line = {};
	t_how_far got = how_far();

	if (turn && turn->ticket.fd >= 0)
		unlinkat(turn->dir_fd, turn->ticket.name, 0);
	progress_erase(&line);
	line_printf(&line,
	            "client: interrupted after %ld of %ld bytes (%ld of %ld bits acknowledged)",
	            got.bytes_done, got.bytes, got.bits_done, got.bits);
	line_end(&line);
	_exit(128 + sig);
}

void end_if_interrupt(int sig, const t_turn *turn)
{
	if (is_interrupt(sig))
		interrupted(sig, turn);
}
