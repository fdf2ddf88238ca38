#include "ancestors.h"

#include "proc_status.h"
#include "process.h"

#include <cstdlib>
#include <unistd.h>

// The chain is read in the numbering of the /proc being read, which need
// not be this client's PID namespace's (proc_pid.h): it starts from
// /proc/self, and shown is in that numbering too. It ends at a process
// that /proc shows with no parent (PPid 0), or that it cannot read.

namespace {

// Deeper than any chain of processes that start one another.
constexpr int k_ancestors_max = 1024;

// This client as the /proc being read numbers it, or 0.
pid_t proc_self()
{
	char link[k_pid_digits_max + 1];
	ssize_t n = readlink("/proc/self", link, sizeof link - 1);

	if (n <= 0)
		return 0;
	link[n] = 0;
	return static_cast<pid_t>(strtol(link, nullptr, 10));
}

} // namespace

bool proc_ancestor(pid_t shown)
{
	t_status st;
	pid_t at = proc_self();

	if (shown <= 0)
		return false;
	for (int i = 0; i < k_ancestors_max && at > 0; i++) {
		unsigned long long parent = 0;
		if (read_status(at, &st) != 0 || !status_field(&st, "PPid", 0, 10, &parent))
			return false;
		at = static_cast<pid_t>(parent);
		if (at == shown)
			return true;
	}
	return false;
}
