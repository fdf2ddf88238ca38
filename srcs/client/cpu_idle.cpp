#include "cpu_idle.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// /proc/stat has a line per CPU, "cpuN user nice system idle iowait irq
// softirq steal ...", each a count of hundredths of a second since boot.
// A CPU is idle for the window only if none of its busy counts moved,
// but for the time the client itself ran there: a hundredth is the
// count's grain, so a window of a few of them tells an idle CPU from one
// that something keeps busy, not a CPU busy now and then from an idle
// one. Steal (the host ran something else there) counts as busy.

namespace {

// The busy and idle counts of each CPU at one look.
struct s_ticks {
	long long busy[CPU_SETSIZE];
	long long idle[CPU_SETSIZE];
};
typedef struct s_ticks t_ticks;

t_ticks g_last;           // the counts at the last look
long g_running = -1;      // procs_running at the last read, or -1
long long g_last_ms = -1; // when that was, or -1: no look yet
long long g_last_self_ns; // the time the client had run then

constexpr long long k_ns_per_tick = 10000000;
int g_stat = -1;        // /proc/stat
char g_text[64 * 1024]; // room for the lines of many CPUs

// The fields of a CPU's line, after its name, that count busy time.
constexpr int k_idle_field = 3;
constexpr int k_iowait_field = 4;
constexpr int k_fields = 8;

bool read_ticks(t_ticks *t)
{
	if (g_stat < 0)
		g_stat = open("/proc/stat", O_RDONLY | O_CLOEXEC);
	ssize_t n = g_stat >= 0 ? pread(g_stat, g_text, sizeof g_text - 1, 0) : -1;
	if (n <= 0)
		return false;
	g_text[n] = 0;
	memset(t, 0, sizeof *t);
	g_running = -1;
	for (char *line = g_text; line && *line;
	     line = strchr(line, '\n'), line = line ? line + 1 : nullptr) {
		if (strncmp(line, "procs_running ", 14) == 0)
			g_running = strtol(line + 14, nullptr, 10);
		if (strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
			continue;
		char *at = nullptr;
		long cpu = strtol(line + 3, &at, 10);
		if (cpu < 0 || cpu >= CPU_SETSIZE)
			continue;
		for (int field = 0; field < k_fields; field++) {
			long long v = strtoll(at, &at, 10);
			if (field == k_idle_field || field == k_iowait_field)
				t->idle[cpu] += v;
			else
				t->busy[cpu] += v;
		}
	}
	return true;
}

} // namespace

int idle_cpu(const cpu_set_t *among, long long now_ms, long long min_window_ms,
             long long self_ran_ns)
{
	static t_ticks now;

	if (g_last_ms >= 0 && now_ms - g_last_ms < min_window_ms)
		return -1;
	if (!read_ticks(&now)) {
		g_last_ms = -1;
		return -1;
	}
	bool known = g_last_ms >= 0;
	int here = sched_getcpu();
	// The client's own time where it runs, and the hundredth that its
	// count may round to.
	long long own = (self_ran_ns - g_last_self_ns) / k_ns_per_tick + 1;
	int best = -1;
	long long best_idle = 0;
	for (int cpu = 0; known && cpu < CPU_SETSIZE; cpu++) {
		if (!CPU_ISSET(cpu, among))
			continue;
		long long busy = now.busy[cpu] - g_last.busy[cpu];
		long long idle = now.idle[cpu] - g_last.idle[cpu];
		if (cpu == here) {
			busy -= own;
			idle += own;
		}
		if (busy <= 0 && idle > best_idle) {
			best = cpu;
			best_idle = idle;
		}
	}
	g_last = now;
	g_last_ms = now_ms;
	g_last_self_ns = self_ran_ns;
	return best;
}

long running_at_last_read()
{
	return g_running;
}
