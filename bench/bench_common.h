#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

// What the benchmark's programs share: their files, the clock, reading
// a file whole, medians, and the exec of a child.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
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

// Busy time of each CPU so far, from /proc/stat.
inline std::vector<long long> busy_ticks()
{
	std::istringstream stat(slurp("/proc/stat"));
	std::vector<long long> busy;
	for (std::string line; std::getline(stat, line);) {
		if (line.rfind("cpu", 0) != 0 || !isdigit(static_cast<unsigned char>(line[3])))
			continue;
		std::istringstream f(line.substr(line.find(' ')));
		long long user = 0, nice = 0, sys = 0;
		f >> user >> nice >> sys;
		busy.push_back(user + nice + sys);
	}
	return busy;
}

// On a shared machine other work may keep some CPUs busy: a step held to
// n CPUs takes the n that were least busy over half a second.
inline std::vector<int> quietest_cpus(size_t n)
{
	std::vector<long long> before = busy_ticks();
	struct timespec half = {0, 500000000};
	nanosleep(&half, nullptr);
	std::vector<long long> after = busy_ticks();
	std::vector<int> order;
	for (size_t i = 0; i < after.size() && i < before.size(); i++)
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
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	execv(args[0], args.data());
	_exit(127);
}

#endif
