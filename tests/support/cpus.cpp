/*
 * Reads from /proc and the scheduler where a process may run, where it last ran and how often it
 * slept, and makes CPUs wanted by forking busy loops onto them. Each reader takes a fresh
 * snapshot, and gives an empty set or -1 when it finds no such entry, so a caller polling a
 * process that may end has to check for that. The tick, sleep and wait figures are running totals:
 * they mean something only as the difference of two readings. The fixture at the end starts
 * programs through taskset, which sets the CPUs before it execs them.
 */
#include "cpus.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

std::set<int> cpus_of(pid_t pid)
{
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	std::set<int> cpus;
	size_t at = status.find("Cpus_allowed_list:");
	if (at == std::string::npos)
		return cpus;
	// The label is 18 characters long; what follows, up to the end of the line, reads like
	// "0-2,5", which gives {0, 1, 2, 5}.
	std::istringstream list(status.substr(at + 18, status.find('\n', at) - at - 18));
	std::string range;
	while (std::getline(list, range, ',')) {
		int lo = atoi(range.c_str());
		size_t dash = range.find('-');
		int hi = dash == std::string::npos ? lo : atoi(range.c_str() + dash + 1);
		for (int c = lo; c <= hi; c++)
			cpus.insert(c);
	}
	return cpus;
}

namespace {

// The fields of /proc/PID/stat after the name in parentheses, from the
// state (the 3rd) on; empty once the process has gone.
std::vector<std::string> stat_fields(pid_t pid)
{
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	std::vector<std::string> fields;
	// The name may itself hold spaces and parentheses, so only the last ')' surely ends it. Field
	// n of the file then sits at index n - 3.
	size_t at = stat.rfind(')');
	if (at == std::string::npos)
		return fields;
	std::istringstream rest(stat.substr(at + 2));
	for (std::string f; rest >> f;)
		fields.push_back(f);
	return fields;
}

} // namespace

int last_cpu(pid_t pid)
{
	std::vector<std::string> f = stat_fields(pid);
	return f.size() > 39 - 3 ? atoi(f[39 - 3].c_str()) : -1;
}

long long cpu_ticks(pid_t pid)
{
	// utime and stime are the 14th and 15th fields.
	std::vector<std::string> f = stat_fields(pid);
	return f.size() > 15 - 3 ? atoll(f[14 - 3].c_str()) + atoll(f[15 - 3].c_str()) : -1;
}

// From an empty text neither number is read, and waited keeps its -1.
long long waited_ns(pid_t pid)
{
	std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/schedstat"));
	long long ran = -1, waited = -1;
	stat >> ran >> waited;
	return waited;
}

long sleeps_of(pid_t pid)
{
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	// The leading newline keeps the search from matching inside "nonvoluntary_ctxt_switches:".
	size_t at = status.find("\nvoluntary_ctxt_switches:");
	return at == std::string::npos ? -1 : atol(status.c_str() + at + 25);
}

void s_busy_watch::look()
{
	samples.push_back({clock_ms(), busy_ticks()});
}

// Pairs each sample with the first one at least 100 ms later, and asks whether a CPU of the set
// other than held was under 20 percent busy between them. A tick counts as 10 ms: over 100 ms, 1
// tick passes (100 < 200) and 2 do not.
bool s_busy_watch::idle_elsewhere(const std::set<int> &set, int held) const
{
	for (size_t i = 0; i < samples.size(); i++)
		for (size_t j = i + 1; j < samples.size(); j++) {
			long long span = samples[j].first - samples[i].first;
			if (span < 100)
				continue;
			for (int cpu : set) {
				size_t c = static_cast<size_t>(cpu);
				if (cpu == held || c >= samples[i].second.size() ||
				    c >= samples[j].second.size())
					continue;
				long long busy = samples[j].second[c] - samples[i].second[c];
				if (busy * 100 < 20 * (span / 10))
					return true;
			}
			break;
		}
	return false;
}

std::vector<long long> busy_ticks()
{
	std::istringstream stat(read_file("/proc/stat"));
	std::vector<long long> busy;
	for (std::string line; std::getline(stat, line);) {
		// The first line, "cpu" and a space, sums all CPUs and is passed over; only "cpu0" and its
		// like count.
		if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
			continue;
		std::istringstream f(line.substr(3));
		size_t cpu = 0;
		f >> cpu;
		long long sum = 0, v = 0;
		// user nice system idle iowait irq softirq steal
		for (int field = 0; field < 8 && f >> v; field++)
			if (field != 3 && field != 4)
				sum += v;
		// Indexed by CPU number, so a CPU that has no line reads 0 where a higher one has.
		if (busy.size() <= cpu)
			busy.resize(cpu + 1, 0);
		busy[cpu] = sum;
	}
	return busy;
}

long procs_running()
{
	std::string stat = read_file("/proc/stat");
	size_t at = stat.find("\nprocs_running ");
	return at == std::string::npos ? -1 : std::stol(stat.substr(at + 15));
}

long long clock_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::vector<int> own_cpus()
{
	cpu_set_t set;
	std::vector<int> cpus;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (int c = 0; c < CPU_SETSIZE; c++)
			if (CPU_ISSET(c, &set))
				cpus.push_back(c);
	return cpus;
}

std::string list_of(const std::set<int> &cpus)
{
	std::string s;
	for (int c : cpus) {
		if (!s.empty())
			s += ',';
		s += std::to_string(c);
	}
	return s;
}

// False also for an empty set, which the kernel refuses.
bool set_cpus(pid_t pid, const std::set<int> &cpus)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int c : cpus)
		CPU_SET(c, &set);
	return sched_setaffinity(pid, sizeof set, &set) == 0;
}

std::set<int> without(std::set<int> cpus, int cpu)
{
	cpus.erase(cpu);
	return cpus;
}

namespace {

// The CPU time this process has used, in ms: a loop counts its work in
// it, so that it does as much whoever shares its CPU.
long long cpu_time_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

s_loops::~s_loops()
{
	end();
}

void s_loops::start_on(int cpu, int how_many, int busy_ms, int idle_ms)
{
	for (int i = 0; i < how_many; i++) {
		pid_t parent = getpid();
		pid_t loop = fork();
		if (loop == 0) {
			// The signal comes only for a parent that dies after this call; the check of getppid()
			// catches one that died before it.
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (getppid() != parent)
				_exit(0);
			set_cpus(0, {cpu});
			const struct timespec rest = {idle_ms / 1000, (idle_ms % 1000) * 1000000L};
			for (;;) {
				// With busy_ms 0 the inner loop never ends; with 30 and an idle_ms of 70 it burns
				// 30 ms of its own CPU time, then sleeps 70 ms.
				long long until = cpu_time_ms() + busy_ms;
				do
					__asm__ __volatile__("");
				while (busy_ms == 0 || cpu_time_ms() < until);
				nanosleep(&rest, nullptr);
			}
		}
		EXPECT_GT(loop, 0);
		if (loop > 0)
			pids.push_back(loop);
	}
}

// Waiting for each loop means its CPU is free of it on return. The list is cleared so that a
// second call, as from the destructor, signals no pid that has since been reused.
void s_loops::end()
{
	for (pid_t loop : pids) {
		kill(loop, SIGKILL);
		waitpid(loop, nullptr, 0);
	}
	pids.clear();
}

int held_cpu(pid_t pid)
{
	int held = -1;
	wait_for(
	        [&] {
		        std::set<int> now = cpus_of(pid);
		        held = now.size() == 1 ? *now.begin() : -1;
		        return held >= 0;
	        },
	        10000);
	return held;
}

// stall_ms bounds each stretch without new output, not the whole transfer: a long message may take
// many times that while bytes keep coming. False means it stalled, true that the client ended,
// whatever its exit code.
bool wait_transfer(t_child &cl, const t_child &s, const std::function<void()> &each, int stall_ms)
{
	size_t seen = body_of(s).size();
	for (;;) {
		bool moved = wait_for(
		        [&] {
			        if (each)
				        each();
			        return wait_exit(cl, 0) || body_of(s).size() != seen;
		        },
		        stall_ms);
		if (!moved)
			return false;
		if (cl.reaped)
			return true;
		seen = body_of(s).size();
	}
}

void Cpus::SetUp()
{
	E2E::SetUp();
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("this build has no CPU affinity: the programs stay where the "
	                   "scheduler puts them");
#endif
	if (cpus.size() < 2)
		GTEST_SKIP() << "needs two CPUs to choose from, has " << cpus.size();
}

t_child &Cpus::server_on(const std::set<int> &set)
{
	return start_server("/usr/bin/taskset", {"-c", list_of(set), k_server});
}

t_child &Cpus::sender_on(const t_child &server, int cpu, const std::string &msg,
                         const std::vector<std::string> &more)
{
	std::vector<std::string> argv = {
	        "/usr/bin/taskset", "-c", std::to_string(cpu), k_fake_client,
	        pid_of(server),     msg,  "--gap-ms",          "20"};
	argv.insert(argv.end(), more.begin(), more.end());
	return spawn(argv);
}
