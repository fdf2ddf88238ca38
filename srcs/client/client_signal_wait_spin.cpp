#include "client_signal_wait.h"

#include "client_signals.h"
#include "take_pending.h"

// A client that holds no CPU keeps looking for its next signal without
// sleeping: without a shared CPU, that is the faster wait (the
// benchmark measures both).

int take_signal(siginfo_t *info)
{
	int sig;

	while ((sig = take_pending(client_signals(), info)) < 0)
		;
	return sig;
}
