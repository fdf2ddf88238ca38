#include "lost_answer.h"

#include "proc_status.h"
#include "protocol.h"

#include <csignal>

// The server answers each bit it takes before it waits for the next. So
// a server that sleeps in its wait for signals, with no bit pending,
// seen so before and after that, has taken every bit that reached it
// and answered each: if no answer waits at this client then, either its
// last bit reached the server merged into another process's signal, or
// the answer reached this client merged into another process's SIGUSR1.
// Waiting longer would bring neither. Where /proc cannot tell, nothing
// is known.
bool answer_lost(pid_t server)
{
	static const int bits[] = {k_sig_one, k_sig_zero};
	t_status st;
	sigset_t here;

	if (!sleeps_taking_signals(server) || read_status(server, &st) != 0 ||
	    status_pending(&st, bits, 2) != 0 || !sleeps_taking_signals(server))
		return false;
	return sigpending(&here) == 0 && sigismember(&here, k_sig_ack) == 0;
}
