// The shipped pair against others, in the places a user may run them:
//
//   zn_conditions [--reps N] [--size BYTES] [--loops N] [--only NAME,...]
//                 [--pairs A,B,...] [--cpus A,B] [--rt-ms MS]
//                 [--within LIST] [--elsewhere LIST]
//
// --pairs names the pairs by the suffix of their programs ("shipped" for
// none): the first against each of the others; the default is
// shipped,_colocated. (--pair is the same.)
// Conditions: "idle" (both held to the least busy CPUs, up to four),
// "free" (as the scheduler places them), "two" (both held to two CPUs),
// "one" (both held to one CPU), "loops" (a busy loop per CPU it may use
// beside them), "server-cpu" (a busy loop on the CPU the server last ran on),
// "landing" (a busy loop that starts, a quarter into the message, on the
// CPU the client is on then), "crowd" (four pairs at once, all held to
// two CPUs: the time until the last is done, over the bits of all four),
// "hello" (the message "Hello, world!" instead, from the client's exec to
// its exit, as the scheduler places them), "short" (a message of 200
// bytes, the same way).
// --within LIST (a list as taskset takes it, "0-4", or "quietest:N" for
// the N least busy CPUs the benchmark may use) holds every condition
// to those CPUs, as a user's taskset would: "idle", "free", "hello" and
// "short" run held to all of them, "two" and "one" to the first two and
// the first, "loops" puts a busy loop on each. --elsewhere LIST keeps a
// busy loop on each of those CPUs for the whole run: other work on other
// CPUs ("next:N": the N least busy after those of --within).
// "rt-landing", run only when --only names it and only as root, is
// "landing" with a real-time busy loop (SCHED_FIFO) that ends itself
// after --rt-ms (2000). "idle", "two" and "one" take the CPUs least busy
// as the run starts, unless --cpus names those of "two" and "one". Each
// repetition runs every pair in each condition, in turn, the order
// turned every time, so that the machine's drift touches all alike. CPU
// time is the clients' and the servers' own, from wait4. Prints one
// Markdown table for each pair the first is measured against: medians of
// µs per bit and CPU µs per bit, and the median of the paired ratios.

#include "bench_common.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
std::vector<int> g_two;  // the CPUs of "two"; "one" is the first of them
std::vector<int> g_idle; // the CPUs of "idle"
long g_rt_ms = 2000;     // how long the real-time loop of "rt-landing" runs

std::vector<int> g_within; // --within: the CPUs of every condition, or none

// Pairs at once in "crowd", and the bytes each sends.
constexpr int k_crowd = 4;
constexpr size_t k_crowd_bytes = 8000;
// The message of "short".
constexpr size_t k_short_bytes = 200;

struct s_run {
	double us_per_bit;
	double cpu_us_per_bit;
};
typedef struct s_run t_run;

// A real-time loop takes its CPU from every ordinary process: it ends
// itself after g_rt_ms, whatever happens to the driver.
pid_t real_time_loop(int cpu)
{
	pid_t pid = fork();
	if (pid == 0) {
		set_cpus({cpu});
		struct sched_param param = {};
		param.sched_priority = 50;
		if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
			_exit(1);
		double end = now_s() + static_cast<double>(g_rt_ms) / 1000;
		while (now_s() < end)
			__asm__ __volatile__("");
		_exit(0);
	}
	return pid;
}

int cpu_of(pid_t pid)
{
	std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
	size_t at = stat.rfind(')');
	if (at == std::string::npos)
		return -1;
	std::istringstream fields(stat.substr(at + 2));
	std::string f;
	// After the name: state is field 3, the last CPU field 39.
	for (int i = 3; i <= 39 && fields >> f; i++)
		if (i == 39)
			return atoi(f.c_str());
	return -1;
}

struct s_condition {
	const char *name;
	const char *what;
};
typedef struct s_condition t_condition;

const t_condition k_conditions[] = {
        {"idle", "idle CPUs"},
        {"free", "as the scheduler places them"},
        {"two", "both held to two CPUs"},
        {"one", "both held to one CPU"},
        {"loops", "a busy loop per CPU beside them"},
        {"server-cpu", "a busy loop on the server's CPU"},
        {"landing", "a busy loop landing on the client's CPU mid-message"},
        {"crowd", "4 pairs on 2 CPUs"},
        {"hello", "\"Hello, world!\", exec to exit"},
        {"short", "200 bytes, exec to exit"},
        {"rt-landing", "a real-time busy loop landing on the client's CPU mid-message"},
};

void kill_and_reap(pid_t pid, struct rusage *ru = nullptr)
{
	kill(pid, SIGKILL);
	wait4(pid, nullptr, 0, ru);
}

bool transfer(const std::string &suffix, const std::string &cond, std::string msg, int n_loops,
              t_run *r)
{
	if (cond == "hello")
		msg = "Hello, world!";
	else if (cond == "short")
		msg = printable_text(k_short_bytes);
	else if (cond == "crowd")
		msg = printable_text(k_crowd_bytes);
	std::vector<int> cpus = g_within;
	if (cond == "two" || cond == "crowd")
		cpus = g_two;
	else if (cond == "one")
		cpus = {g_two[0]};
	else if (cond == "idle")
		cpus = g_within.empty() ? g_idle : g_within;
	int pairs = cond == "crowd" ? k_crowd : 1;
	std::vector<pid_t> loops;
	if (cond == "loops" && !g_within.empty())
		for (int c : g_within)
			loops.push_back(busy_loop({c}));
	else if (cond == "loops")
		for (int i = 0; i < n_loops; i++)
			loops.push_back(busy_loop({}));
	std::vector<std::string> outs;
	std::vector<pid_t> servers, clients;
	std::vector<std::string> pids;
	for (int i = 0; i < pairs; i++) {
		outs.push_back(temp_path(("zn-conditions-" + std::to_string(i)).c_str()));
		servers.push_back(
		        spawn_to({g_dir + "/server" + suffix}, outs.back(), k_no_stderr, cpus));
		pids.push_back(pid_line(outs.back()));
	}
	if (cond == "server-cpu")
		loops.push_back(busy_loop({cpu_of(servers[0])}));
	// The turn of a client comes once its server has slept a while, as a
	// user's does.
	nap_ms(20);

	double t0 = now_s();
	for (int i = 0; i < pairs; i++)
		clients.push_back(
		        spawn_to({g_dir + "/client" + suffix, pids[static_cast<size_t>(i)], msg},
		                 "/dev/null", k_no_stderr, cpus));
	std::vector<int> statuses(static_cast<size_t>(pairs), -1);
	double cpu = 0;
	if (cond == "landing" || cond == "rt-landing") {
		size_t quarter = pids[0].size() + 1 + msg.size() / 4;
		struct rusage ru = {};
		int status = 0;
		pid_t done = 0;
		while ((done = wait4(clients[0], &status, WNOHANG, &ru)) == 0 &&
		       slurp(outs[0]).size() < quarter)
			nap_ms(1);
		if (done == clients[0]) {
			statuses[0] = status;
			cpu += cpu_s(ru);
		} else {
			int c = cpu_of(clients[0]);
			loops.push_back(cond == "landing" ? busy_loop({c}) : real_time_loop(c));
		}
	}
	for (size_t i = 0; i < clients.size(); i++) {
		if (statuses[i] != -1)
			continue;
		struct rusage ru = {};
		int status = 0;
		if (wait4(clients[i], &status, 0, &ru) == clients[i])
			statuses[i] = status;
		cpu += cpu_s(ru);
	}
	double wall = now_s() - t0;
	for (pid_t l : loops)
		kill_and_reap(l);
	bool ok = true;
	for (size_t i = 0; i < servers.size(); i++) {
		struct rusage ru = {};
		kill_and_reap(servers[i], &ru);
		cpu += cpu_s(ru);
		std::string got = slurp(outs[i]);
		unlink(outs[i].c_str());
		if (!WIFEXITED(statuses[i]) || WEXITSTATUS(statuses[i]) != 0 ||
		    got.substr(got.find('\n') + 1) != msg + '\0') {
			fprintf(stderr, "zn_conditions: %s, %s: the transfer failed (status %d)\n",
			        cond.c_str(), suffix.empty() ? "shipped" : suffix.c_str(),
			        statuses[i]);
			ok = false;
		}
	}
	double bits = 7.0 * static_cast<double>(msg.size() + 1) * pairs;
	r->us_per_bit = wall * 1e6 / bits;
	r->cpu_us_per_bit = cpu * 1e6 / bits;
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	int reps = 5;
	size_t size = 16384;
	// A loop for each CPU the benchmark may use.
	cpu_set_t own;
	int n_loops = sched_getaffinity(0, sizeof own, &own) == 0
	                      ? CPU_COUNT(&own)
	                      : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
	std::vector<std::string> only;
	std::vector<int> elsewhere;
	std::string within_arg, elsewhere_arg;
	std::vector<std::string> pairs = {"", "_colocated"};
	for (int i = 1; i < argc; i += 2) {
		std::string opt = option_at(argc, argv, i);
		if (opt == "--reps")
			reps = atoi(argv[i + 1]);
		else if (opt == "--size")
			size = static_cast<size_t>(atol(argv[i + 1]));
		else if (opt == "--loops")
			n_loops = atoi(argv[i + 1]);
		else if (opt == "--rt-ms")
			g_rt_ms = atol(argv[i + 1]);
		else if (opt == "--pairs" || opt == "--pair") {
			pairs.clear();
			std::stringstream ss(argv[i + 1]);
			for (std::string p; std::getline(ss, p, ',');)
				pairs.push_back(p == "shipped" ? "" : p);
		} else if (opt == "--cpus") {
			g_two.clear();
			std::stringstream ss(argv[i + 1]);
			for (std::string c; std::getline(ss, c, ',');)
				g_two.push_back(atoi(c.c_str()));
		} else if (opt == "--within") {
			within_arg = argv[i + 1];
		} else if (opt == "--elsewhere") {
			elsewhere_arg = argv[i + 1];
		} else if (opt == "--only") {
			std::stringstream ss(argv[i + 1]);
			for (std::string c; std::getline(ss, c, ',');)
				only.push_back(c);
		} else {
			fprintf(stderr,
			        "usage: zn_conditions [--reps N] [--size BYTES] [--loops N] "
			        "[--only NAME,...] [--pairs A,B,...] [--cpus A,B] [--rt-ms MS] "
			        "[--within LIST] [--elsewhere LIST]\n");
			return 2;
		}
	}
	if (pairs.size() < 2) {
		fprintf(stderr, "zn_conditions: --pairs names at least two pairs\n");
		return 2;
	}
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);
	within_and_elsewhere(within_arg, elsewhere_arg, &g_within, &elsewhere);
	g_idle = quietest_cpus(4);
	if (g_two.size() != 2 && g_within.size() >= 2)
		g_two = {g_within[0], g_within[1]};
	if (g_two.size() != 2)
		g_two = std::vector<int>(g_idle.begin(),
		                         g_idle.begin() + std::min<long>(2, std::ssize(g_idle)));
	if (g_two.size() < 2) {
		fprintf(stderr, "zn_conditions: needs two CPUs to hold the pairs to\n");
		return 1;
	}
	std::string msg = printable_text(size);
	std::vector<pid_t> other_work;
	other_work.reserve(elsewhere.size());
	for (int c : elsewhere)
		other_work.push_back(busy_loop({c}));

	std::vector<const t_condition *> conds;
	for (const t_condition &c : k_conditions)
		if (only.empty() ? strcmp(c.name, "rt-landing") != 0
		                 : std::find(only.begin(), only.end(), c.name) != only.end())
			conds.push_back(&c);
	// runs[pair][condition]: one for each repetition.
	std::vector<std::vector<std::vector<t_run>>> runs(
	        pairs.size(), std::vector<std::vector<t_run>>(conds.size()));
	for (int rep = 0; rep < reps; rep++) {
		for (size_t c = 0; c < conds.size(); c++)
			for (size_t k = 0; k < pairs.size(); k++) {
				size_t p = (k + static_cast<size_t>(rep)) % pairs.size();
				t_run r;
				if (!transfer(pairs[p], conds[c]->name, msg, n_loops, &r)) {
					for (pid_t l : other_work)
						kill_and_reap(l);
					return 1;
				}
				runs[p][c].push_back(r);
			}
		fprintf(stderr, "zn_conditions: repetition %d of %d done\n", rep + 1, reps);
	}
	for (pid_t l : other_work)
		kill_and_reap(l);

	auto name = [](const std::string &suffix) {
		return suffix.empty() ? std::string("shipped") : suffix.substr(1);
	};
	auto listed = [](const std::vector<int> &cpus) {
		std::string text;
		for (int c : cpus) {
			if (!text.empty())
				text += ',';
			text += std::to_string(c);
		}
		return text;
	};
	if (!g_within.empty())
		printf("Every condition held to CPUs %s%s%s. ", listed(g_within).c_str(),
		       elsewhere.empty() ? "" : ", a busy loop on each of CPUs ",
		       listed(elsewhere).c_str());
	printf("%zu bytes (crowd %zu, short %zu), %d repetitions; \"idle\" on CPUs %s, \"one\" "
	       "and \"two\" on %d,%d. Medians of each pair's µs per bit and CPU µs per bit "
	       "(clients and servers together), and the median of the paired ratios: below "
	       "1.00, %s is the faster or the cheaper.\n",
	       size, k_crowd_bytes, k_short_bytes, reps,
	       listed(g_within.empty() ? g_idle : g_within).c_str(), g_two[0], g_two[1],
	       name(pairs[0]).c_str());
	for (size_t b = 1; b < pairs.size(); b++) {
		std::string a_name = name(pairs[0]), b_name = name(pairs[b]);
		printf("\n| condition | µs/bit %s | µs/bit %s | time ratio | CPU µs/bit %s | CPU "
		       "µs/bit %s | CPU ratio |\n|---|---:|---:|---:|---:|---:|---:|\n",
		       a_name.c_str(), b_name.c_str(), a_name.c_str(), b_name.c_str());
		for (size_t c = 0; c < conds.size(); c++) {
			std::vector<double> t_a, t_b, c_a, c_b, t_r, c_r;
			for (size_t i = 0; i < runs[0][c].size(); i++) {
				const t_run &x = runs[0][c][i];
				const t_run &y = runs[b][c][i];
				t_a.push_back(x.us_per_bit);
				t_b.push_back(y.us_per_bit);
				c_a.push_back(x.cpu_us_per_bit);
				c_b.push_back(y.cpu_us_per_bit);
				t_r.push_back(x.us_per_bit / y.us_per_bit);
				c_r.push_back(x.cpu_us_per_bit / y.cpu_us_per_bit);
			}
			printf("| %s | %.2f | %.2f | **%.2f** | %.2f | %.2f | **%.2f** |\n",
			       conds[c]->what, median(t_a), median(t_b), median(t_r), median(c_a),
			       median(c_b), median(c_r));
		}
	}
	return 0;
}
