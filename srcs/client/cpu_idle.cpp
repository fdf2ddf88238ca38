#include "cpu_idle.h"

#include "clock.h"
#include "placement.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// /proc/stat has a line per CPU, "cpuN user nice system idle iowait irq
// softirq steal ...", each a count of hundredths of a second since boot.
// A CPU is idle for the window when its busy counts, but for the time
// the client itself ran there, moved by less than k_idle_busy_percent of
// the window: a hundredth is the count's grain, so a window of a few of
// them tells an idle CPU from one that something keeps busy, and a long
// one lets a CPU busy now and then (a program starting) pass as idle.
// Steal (the host ran something else there) counts as busy.

namespace {

// The busy and idle counts of each CPU at one look.
struct s_ticks {
	long long busy[CPU_SETSIZE];
	long long idle[CPU_SETSIZE];
};
typedef struct s_ticks t_ticks;

t_ticks g_last;           // the counts at the last look
long g_running = -1;      // procs_running at the last read, or -1
int g_cpus;               // the machine's CPUs, the lines of that read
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
	g_cpus = 0;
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
		g_cpus++;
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

void idle_cpus_from(long long now_ms, long long self_ran_ns)
{
	g_last_ms = read_ticks(&g_last) ? now_ms : -1;
	g_last_self_ns = self_ran_ns;
}

bool idle_cpus(const cpu_set_t *among, long long now_ms, long long min_window_ms,
               long long self_ran_ns, cpu_set_t *idle)
{
	static t_ticks now;

	CPU_ZERO(idle);
	if (g_last_ms >= 0 && now_ms - g_last_ms < min_window_ms)
		return false;
	if (!read_ticks(&now)) {
		g_last_ms = -1;
		return false;
	}
	bool known = g_last_ms >= 0;
	long long window = (now_ms - g_last_ms) * k_ns_per_ms / k_ns_per_tick;
	int here = sched_getcpu();
	// The client's own time where it runs, and the hundredth that its
	// count may round to.
	long long own = (self_ran_ns - g_last_self_ns) / k_ns_per_tick + 1;
	for (int cpu = 0; known && cpu < CPU_SETSIZE; cpu++) {
		if (!CPU_ISSET(cpu, among))
			continue;
		long long busy = now.busy[cpu] - g_last.busy[cpu];
		long long idle_ticks = now.idle[cpu] - g_last.idle[cpu];
		if (cpu == here) {
			busy -= own;
			idle_ticks += own;
		}
		if (idle_ticks > 0 && (busy <= 0 || busy * 100 < k_idle_busy_percent * window))
			CPU_SET(cpu, idle);
	}
	g_last = now;
	g_last_ms = now_ms;
	g_last_self_ns = self_ran_ns;
	return known;
}

bool machine_has_room()
{
	return g_running >= 1 && g_running - 1 <= g_cpus - 2;
}
