#include "client_signal_wait.h"

#include "client_signals.h"

#include <ctime>

// A client that holds no CPU keeps looking for its next signal without
// sleeping: without a shared CPU, that is the faster wait (the
// benchmark measures both).

int take_signal(siginfo_t *info)
{
	static const struct timespec now = {0, 0};
	int sig;

	while ((sig = sigtimedwait(client_signals(), info, &now)) < 0)
		;
	return sig;
}
