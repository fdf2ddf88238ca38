#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

// What the benchmark's programs share: their files, the clock, naps,
// reading a file whole, medians and percentiles, the quietest CPUs, and
// starting a child or a server.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// A file of this run's own, under TMPDIR (which scripts/bench points at
// a directory it removes however the run ends), or /tmp.
inline std::string temp_path(const char *name)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." +
	       std::to_string(getpid());
}

inline double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline void nap_ms(long ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

inline void nap_us(long us)
{
	struct timespec ts = {us / 1000000, (us % 1000000) * 1000L};
	nanosleep(&ts, nullptr);
}

inline std::string slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

inline double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value at p (0 to 1) of the way from the least to the greatest.
inline double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	auto i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
	return v[std::min(i, v.size() - 1)];
}

// The option at argv[i] of a driver whose options all take a value: its
// name, or "" when its value is missing, which the driver's usage takes.
inline std::string option_at(int argc, char **argv, int i)
{
	return i + 1 < argc ? argv[i] : "";
}

// The folder of the driver, where the programs it runs were built.
inline std::string dir_of(const char *argv0)
{
	std::string self = argv0;
	return self.substr(0, self.rfind('/'));
}

// A message of printable characters that do not repeat for a while.
inline std::string printable_text(size_t size)
{
	std::string msg;
	for (size_t i = 0; i < size; i++)
		msg += static_cast<char>(32 + (i * 7919) % 95);
	return msg;
}

// Busy time of each CPU so far, from /proc/stat, by CPU number (-1 for a
// CPU that it does not list).
inline std::vector<long long> busy_ticks()
{
	std::istringstream stat(slurp("/proc/stat"));
	std::vector<long long> busy;
	for (std::string line; std::getline(stat, line);) {
		if (line.rfind("cpu", 0) != 0 || !isdigit(static_cast<unsigned char>(line[3])))
			continue;
		size_t cpu = static_cast<size_t>(atoi(line.c_str() + 3));
		std::istringstream f(line.substr(line.find(' ')));
		long long user = 0, nice = 0, sys = 0;
		f >> user >> nice >> sys;
		if (busy.size() <= cpu)
			busy.resize(cpu + 1, -1);
		busy[cpu] = user + nice + sys;
	}
	return busy;
}

// On a shared machine other work may keep some CPUs busy: a step held to
// n CPUs takes the n that were least busy over half a second, among those
// the benchmark itself may use (a taskset on it is kept).
inline std::vector<int> quietest_cpus(size_t n)
{
	cpu_set_t allowed;
	if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
		for (int i = 0; i < CPU_SETSIZE; i++)
			CPU_SET(i, &allowed);
	std::vector<long long> before = busy_ticks();
	struct timespec half = {0, 500000000};
	nanosleep(&half, nullptr);
	std::vector<long long> after = busy_ticks();
	std::vector<int> order;
	for (size_t i = 0; i < after.size() && i < before.size(); i++)
		if (after[i] >= 0 && before[i] >= 0 && i < CPU_SETSIZE && CPU_ISSET(i, &allowed))
			order.push_back(static_cast<int>(i));
	std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
		return after[static_cast<size_t>(a)] - before[static_cast<size_t>(a)] <
		       after[static_cast<size_t>(b)] - before[static_cast<size_t>(b)];
	});
	order.resize(std::min(n, order.size()));
	return order;
}

// In a child, after its descriptors are set: runs argv, or ends.
[[noreturn]] inline void exec_argv(const std::vector<std::string> &argv)
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	execv(args[0], args.data());
	_exit(127);
}

// Holds this process to cpus, unless there are none.
inline void set_cpus(const std::vector<int> &cpus)
{
	if (cpus.empty())
		return;
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int c : cpus)
		CPU_SET(c, &set);
	sched_setaffinity(0, sizeof set, &set);
}

// Starts argv with its standard output in the file out: its standard
// error is err_fd, /dev/null (k_no_stderr) or ours (k_our_stderr), and it
// runs on cpus, or where the scheduler puts it.
constexpr int k_our_stderr = -1;
constexpr int k_no_stderr = -2;
inline pid_t spawn_to(const std::vector<std::string> &argv, const std::string &out,
                      int err_fd = k_our_stderr, const std::vector<int> &cpus = {})
{
	pid_t pid = fork();
	if (pid == 0) {
		set_cpus(cpus);
		int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, 1);
		if (err_fd == k_no_stderr)
			err_fd = open("/dev/null", O_WRONLY);
		if (err_fd >= 0)
			dup2(err_fd, 2);
		exec_argv(argv);
	}
	return pid;
}

// The PID a server printed on its first line in out, once it has: "" if
// it has not within five seconds.
inline std::string pid_line(const std::string &out)
{
	struct timespec ms = {0, 1000000};
	for (int i = 0; i < 5000; i++) {
		std::string o = slurp(out);
		if (o.find('\n') != std::string::npos)
			return o.substr(0, o.find('\n'));
		nanosleep(&ms, nullptr);
	}
	return "";
}

// Starts the server at path with its standard output in the file out, and
// waits for its PID line, which *pid_text gets ("" if it did not come).
inline pid_t start_server(const std::string &path, const std::string &out, std::string *pid_text)
{
	pid_t pid = spawn_to({path}, out);
	*pid_text = pid_line(out);
	return pid;
}

// The CPUs of a list as taskset takes it: "0-3,5".
inline std::vector<int> cpu_list(const std::string &text)
{
	std::vector<int> cpus;
	std::stringstream ss(text);
	for (std::string part; std::getline(ss, part, ',');) {
		size_t dash = part.find('-');
		int from = atoi(part.c_str());
		int to = dash == std::string::npos ? from : atoi(part.c_str() + dash + 1);
		for (int c = from; c <= to; c++)
			cpus.push_back(c);
	}
	return cpus;
}

// The CPUs of --within and --elsewhere: each a list as taskset takes it,
// or "quietest:N" for --within, the N least busy CPUs the benchmark may
// use, and "next:M" for --elsewhere, the M least busy after those.
inline void within_and_elsewhere(const std::string &within_arg, const std::string &elsewhere_arg,
                                 std::vector<int> *within, std::vector<int> *elsewhere)
{
	bool quietest = within_arg.rfind("quietest:", 0) == 0;
	bool next = elsewhere_arg.rfind("next:", 0) == 0;
	if (quietest || next) {
		size_t n = quietest ? std::stoul(within_arg.substr(9)) : 0;
		size_t m = next ? std::stoul(elsewhere_arg.substr(5)) : 0;
		std::vector<int> order = quietest_cpus(n + m);
		if (quietest)
			within->assign(order.begin(), order.begin() + static_cast<long>(std::min(
			                                                      n, order.size())));
		if (next && order.size() > n)
			elsewhere->assign(order.begin() + static_cast<long>(n), order.end());
	}
	if (!within_arg.empty() && !quietest)
		*within = cpu_list(within_arg);
	if (!elsewhere_arg.empty() && !next)
		*elsewhere = cpu_list(elsewhere_arg);
	std::sort(within->begin(), within->end());
	std::sort(elsewhere->begin(), elsewhere->end());
}

// A busy loop, held to cpus (or where the scheduler puts it), until it
// is killed.
inline pid_t busy_loop(const std::vector<int> &cpus)
{
	pid_t pid = fork();
	if (pid == 0) {
		set_cpus(cpus);
		for (;;)
			__asm__ __volatile__("");
	}
	return pid;
}

// The CPU time a process used, from its rusage.
inline double cpu_s(const struct rusage &ru)
{
	return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
	       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

#endif
