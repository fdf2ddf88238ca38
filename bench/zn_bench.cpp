// Measures the real server and client against the bare signal round
// trip, in one run, so that every figure can be given as a ratio.
//
//   zn_bench [--reps N] [--rounds N] [--variants a,b,...] [--sizes n,n,...]
//            [--longest 1]
//
// Variants: "shipped", or the suffix of a variant such as _spin0 or
// _spinning: its server, and its client where the variant has one (the
// shipped client otherwise); "+tty" after either puts the client's
// standard error on a terminal.
//
// Each repetition measures the bare round trips (raw_pair: held to one
// CPU, both sides in sigwaitinfo; on two CPUs as the scheduler places
// them, both keeping looking without sleeping; and the handler pair),
// then sends one message of each size through each variant, in turn, so
// that drift of the machine touches every figure alike. The yardstick
// of a repetition is the faster of the first two, the best bare pair of
// the placement the transfers run in. Medians are printed as Markdown
// tables, with a warning when the yardstick moved so much between
// repetitions that the ratios to it are not to be trusted. With --longest 1, one more transfer
// follows: the longest message Linux lets the client take as one
// argument (32 pages less its NUL), every byte from 1 to 127, which
// must arrive byte-exact like every other.

#include "bench_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir; // where the binaries are
int g_cpu;         // the CPU the raw pairs are held to

// A yardstick that moved by more than this between repetitions was held
// back by other work.
constexpr double k_yardstick_spread_max = 1.15;

struct s_sample {
	double us_per_bit;
	double bytes_per_s;
	double ratio;
	double client_cpu;
	double server_cpu;
	long server_rss_kb;
	long client_rss_kb;
};
typedef struct s_sample t_sample;

// CPU time a process has used so far, in seconds, from the scheduler's
// own count in nanoseconds.
double cpu_now_s(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
	double ns = 0;
	f >> ns;
	return ns * 1e-9;
}

long peak_rss_kb(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return atol(line.c_str() + 6);
	return -1;
}

void stop(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// The raw round trip of one way of waiting, both processes held to one
// CPU (where the shipped pair runs when it shares one: the client holds
// its CPU and the server follows it there), or with one_cpu false where
// the scheduler puts them.
double raw_round_trip_ns(long rounds, const char *sender, const char *receiver, bool one_cpu = true)
{
	std::string out = temp_path("zn-bench-raw");
	std::vector<std::string> argv = {g_dir + "/raw_pair", std::to_string(rounds), sender,
	                                 receiver};
	if (one_cpu)
		argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", std::to_string(g_cpu)});
	pid_t pid = spawn_to(argv, out);
	waitpid(pid, nullptr, 0);
	double ns = atof(slurp(out).c_str());
	unlink(out.c_str());
	return ns;
}

std::string text(size_t n, unsigned seed, int lowest = 32, int highest = 126)
{
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> byte(lowest, highest);
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += static_cast<char>(byte(rng));
	return s;
}

std::string client_of(const std::string &variant)
{
	std::string own = g_dir + "/client" + variant;
	return access(own.c_str(), X_OK) == 0 ? own : g_dir + "/client";
}

std::string name_of(const std::string &variant)
{
	if (variant.empty() || variant[0] == '+')
		return "shipped" + variant;
	return variant.substr(1);
}

// A variant name ending in "+tty" runs the client with its standard
// error on a pseudo-terminal, where it draws its progress line.
bool transfer(const std::string &variant_tty, const std::string &msg, double raw_ns, t_sample *s)
{
	bool tty = variant_tty.size() >= 4 &&
	           variant_tty.compare(variant_tty.size() - 4, 4, "+tty") == 0;
	std::string variant = tty ? variant_tty.substr(0, variant_tty.size() - 4) : variant_tty;
	int master = -1, slave = -1;
	if (tty && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		return false;
	std::string out = temp_path("zn-bench-out");
	std::string pid;
	pid_t server = start_server(g_dir + "/server" + variant, out, &pid);

	double cpu0 = cpu_now_s(server);
	double t0 = now_s();
	pid_t client =
	        spawn_to({client_of(variant), pid, msg}, "/dev/null", tty ? slave : k_our_stderr);
	int status;
	struct rusage ru;
	if (tty) {
		close(slave);
		fcntl(master, F_SETFL, O_NONBLOCK);
		char buf[4096];
		while (wait4(client, &status, WNOHANG, &ru) == 0) {
			while (read(master, buf, sizeof buf) > 0)
				;
			nap_ms(10);
		}
		close(master);
	} else
		wait4(client, &status, 0, &ru);
	double wall = now_s() - t0;
	double server_cpu = cpu_now_s(server) - cpu0;

	s->server_rss_kb = peak_rss_kb(server);
	stop(server);
	std::string got = slurp(out);
	unlink(out.c_str());
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
	    got.substr(got.find('\n') + 1) != msg + '\0') {
		fprintf(stderr,
		        "zn_bench: transfer of %zu bytes through %s failed (wait status %d)\n",
		        msg.size(), name_of(variant_tty).c_str(), status);
		return false;
	}
	double bits = 7.0 * static_cast<double>(msg.size() + 1);
	double client_cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
	                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
	s->us_per_bit = wall * 1e6 / bits;
	s->bytes_per_s = static_cast<double>(msg.size()) / wall;
	s->ratio = s->us_per_bit * 1000 / raw_ns;
	s->client_cpu = client_cpu / wall;
	s->server_cpu = server_cpu / wall;
	s->client_rss_kb = ru.ru_maxrss;
	return true;
}

// CPU an idle server uses after it has served a message, over a few
// seconds: the spin after the last signal must end in sleep.
double idle_cpu_ms_per_s(const std::string &variant)
{
	std::string out = temp_path("zn-bench-idle");
	std::string pid;
	pid_t server = start_server(g_dir + "/server" + variant, out, &pid);
	pid_t client = spawn_to({client_of(variant), pid, "warm up"}, "/dev/null");
	waitpid(client, nullptr, 0);
	nap_ms(1500); // past the spin, and past the watch's last tick
	double c0 = cpu_now_s(server);
	nap_ms(3000);
	double used = cpu_now_s(server) - c0;
	stop(server);
	unlink(out.c_str());
	return used * 1000 / 3.0;
}

std::vector<std::string> split(const std::string &s)
{
	std::vector<std::string> parts;
	std::stringstream ss(s);
	std::string p;
	while (std::getline(ss, p, ','))
		parts.push_back(p.rfind("shipped", 0) == 0 ? p.substr(7) : p);
	return parts;
}

} // namespace

int main(int argc, char **argv)
{
	int reps = 5;
	long rounds = 100000;
	std::vector<std::string> variants = {""};
	std::vector<size_t> sizes = {1024, 16384, 102400};
	bool longest = false;
	for (int i = 1; i < argc; i += 2) {
		std::string opt = option_at(argc, argv, i);
		if (opt == "--reps")
			reps = atoi(argv[i + 1]);
		else if (opt == "--rounds")
			rounds = atol(argv[i + 1]);
		else if (opt == "--longest")
			longest = atoi(argv[i + 1]) != 0;
		else if (opt == "--variants")
			variants = split(argv[i + 1]);
		else if (opt == "--sizes") {
			sizes.clear();
			for (const std::string &n : split(argv[i + 1]))
				sizes.push_back(static_cast<size_t>(atol(n.c_str())));
		} else {
			fprintf(stderr, "usage: zn_bench [--reps N] [--rounds N] [--variants a,b] "
			                "[--sizes n,n] [--longest 1]\n");
			return 2;
		}
	}
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);

	std::vector<int> quiet = quietest_cpus(1);
	g_cpu = quiet.empty() ? sched_getcpu() : quiet[0];
	// The yardstick is the best bare pair of the two ways the shipped one
	// waits: on one CPU, asleep, and on two, looking; the handler pair is
	// how both waited before.
	std::vector<double> raw, raw_one, raw_two, raw_handlers;
	std::map<std::string, std::map<size_t, std::vector<t_sample>>> samples;
	for (int rep = 0; rep < reps; rep++) {
		raw_one.push_back(raw_round_trip_ns(rounds, "sigwaitinfo", "sigwaitinfo"));
		raw_two.push_back(raw_round_trip_ns(rounds, "poll", "poll", false));
		double r = std::min(raw_one.back(), raw_two.back());
		raw.push_back(r);
		raw_handlers.push_back(raw_round_trip_ns(rounds, "sigsuspend", "pause"));
		for (const std::string &v : variants)
			for (size_t n : sizes) {
				t_sample s;
				if (!transfer(v,
				              text(n, static_cast<unsigned>(rep) * 7U +
				                              static_cast<unsigned>(n)),
				              r, &s))
					return 1;
				samples[v][n].push_back(s);
			}
		fprintf(stderr, "zn_bench: repetition %d of %d done\n", rep + 1, reps);
	}

	printf("The bare pair, two minimal processes, one signal each way, their signals "
	       "blocked (medians of %d, %ld round trips each):\n\n",
	       reps, rounds);
	printf("| how each side waits | µs per round trip |\n|---|---:|\n");
	printf("| held to CPU %d, each asleep in sigwaitinfo | %.2f |\n", g_cpu,
	       median(raw_one) / 1000);
	printf("| where the scheduler puts them, each looking with a zero-timeout sigtimedwait "
	       "| %.2f |\n",
	       median(raw_two) / 1000);
	printf("| the better of the two in each repetition (the yardstick) | %.2f |\n",
	       median(raw) / 1000);
	printf("| held to CPU %d, a handler, and sigsuspend or pause | %.2f |\n\n", g_cpu,
	       median(raw_handlers) / 1000);
	double lowest = *std::min_element(raw.begin(), raw.end());
	double highest = *std::max_element(raw.begin(), raw.end());
	if (highest > lowest * k_yardstick_spread_max)
		printf("**The yardstick moved from %.2f to %.2f µs between repetitions (other "
		       "work, or the host of a virtual machine): a ratio to it is not to be "
		       "trusted.**\n\n",
		       lowest / 1000, highest / 1000);
	printf("Transfers as the scheduler places them. \"÷ bare\" is µs per bit over the "
	       "yardstick's round trip: 1.00 would be the bare pair, lower is better; below "
	       "1.00 the yardstick itself was held back. CPU is seconds of CPU per second of "
	       "transfer.\n\n");
	printf("| variant | size | µs/bit | bytes/s | ÷ bare | client CPU s/s | server CPU "
	       "s/s | server peak RSS KiB | client peak RSS KiB |\n");
	printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
	for (const std::string &v : variants)
		for (size_t n : sizes) {
			const std::vector<t_sample> &ss = samples[v][n];
			auto pick = [&](double t_sample::*f) {
				std::vector<double> xs;
				xs.reserve(ss.size());
				for (const t_sample &s : ss)
					xs.push_back(s.*f);
				return median(xs);
			};
			auto pick_l = [&](long t_sample::*f) {
				std::vector<double> xs;
				xs.reserve(ss.size());
				for (const t_sample &s : ss)
					xs.push_back(static_cast<double>(s.*f));
				return median(xs);
			};
			printf("| %s | %zu | %.2f | %.0f | %.3f | %.2f | %.2f | %.0f | %.0f |\n",
			       name_of(v).c_str(), n, pick(&t_sample::us_per_bit),
			       pick(&t_sample::bytes_per_s), pick(&t_sample::ratio),
			       pick(&t_sample::client_cpu), pick(&t_sample::server_cpu),
			       pick_l(&t_sample::server_rss_kb), pick_l(&t_sample::client_rss_kb));
		}
	if (longest) {
		const size_t n = 131071;
		t_sample s;
		if (!transfer("", text(n, 99, 1, 127), median(raw), &s))
			return 1;
		printf("\nLongest argument, %zu bytes, arrived byte-exact: %.2f µs/bit, %.0f "
		       "bytes/s, %.3f × the bare pair\n",
		       n, s.us_per_bit, s.bytes_per_s, s.ratio);
	}
	printf("\n| variant | idle server CPU, ms per s |\n|---|---:|\n");
	for (const std::string &v : variants)
		if (v.find('+') == std::string::npos)
			printf("| %s | %.3f |\n", name_of(v).c_str(), idle_cpu_ms_per_s(v));
	return 0;
}
