#include "interrupt.h"

#include "client.h"
#include "client_signals.h"
#include "progress.h"
#include "protocol.h"
#include "report_line.h"
#include "turn.h"

#include <cstring>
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
	long bytes = g_client.text ? static_cast<long>(strlen(g_client.text)) : 0;
	long arrived = g_client.acks / static_cast<long>(k_bits_per_char);

	if (turn && turn->fd >= 0)
		unlinkat(turn->dir_fd, turn->name, 0);
	progress_erase(&line);
	line_put(&line, "client: interrupted after ");
	line_put_number(&line, arrived < bytes ? arrived : bytes);
	line_put(&line, " of ");
	line_put_number(&line, bytes);
	line_put(&line, " bytes (");
	line_put_number(&line, g_client.acks);
	line_put(&line, " of ");
	line_put_number(&line, (bytes + 1) * static_cast<long>(k_bits_per_char));
	line_put(&line, " bits acknowledged)");
	line_end(&line);
	_exit(128 + sig);
}

void end_if_interrupt(int sig, const t_turn *turn)
{
	if (is_interrupt(sig))
		interrupted(sig, turn);
}
