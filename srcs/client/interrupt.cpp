#include "client.h"
#include "protocol.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// SIGINT, SIGTERM and SIGHUP end the client once main has taken one: it
// erases the progress line, removes its ticket, says in one line how far
// the message got, and exits with 128 + the signal's number. main takes
// them only where it waits, so the ticket it removes is the one the turn
// holds at that moment: never one just being made, nor a name that is no
// longer ours and may already be another client's.

bool g_progress_shown;

void interrupted(int sig, const t_turn *turn)
{
	char line[192];
	char *at = line;
	long bytes = g_client.text ? static_cast<long>(strlen(g_client.text)) : 0;
	long arrived = g_client.acks / static_cast<long>(k_bits_per_char);

	if (turn && turn->fd >= 0)
		unlinkat(turn->dir_fd, turn->name, 0);
	if (g_progress_shown)
		at = put_text(at, "\r\033[K");
	at = put_text(at, "client: interrupted after ");
	at = put_number(at, arrived < bytes ? arrived : bytes);
	at = put_text(at, " of ");
	at = put_number(at, bytes);
	at = put_text(at, " bytes (");
	at = put_number(at, g_client.acks);
	at = put_text(at, " of ");
	at = put_number(at, (bytes + 1) * static_cast<long>(k_bits_per_char));
	at = put_text(at, " bits acknowledged)\n");
	ssize_t written = write(2, line, static_cast<size_t>(at - line));
	(void)written; // nowhere to report a failure to report
	_exit(128 + sig);
}

void end_if_interrupt(int sig, const t_turn *turn)
{
	if (is_interrupt(sig))
		interrupted(sig, turn);
}
