#include "server_counts.h"

#include "schedstat.h"
#include "server_process.h"

#include <unistd.h>

namespace {

int g_fd = -1; // the server's schedstat
pid_t g_shown; // under the PID /proc shows it by then

} // namespace

// Where /proc shows the server under no PID of its, nothing of it is
// read: schedstat_open(0) would be this client's own.
bool server_counts(long long *ran_ns, long long *waited_ns)
{
	pid_t shown = server_proc_pid();

	if (shown <= 0)
		return false;
	if (g_fd < 0 || shown != g_shown) {
		if (g_fd >= 0)
			close(g_fd);
		g_fd = schedstat_open(shown);
		g_shown = shown;
	}
	return schedstat_read(g_fd, ran_ns, waited_ns);
}
