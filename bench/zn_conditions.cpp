// The shipped pair against the pair as it took its signals before, through
// handlers (the _handlers variant), in the places a user may run them:
//
//   zn_conditions [--reps N] [--size BYTES] [--loops N] [--only NAME,...]
//                 [--pair A,B] [--cpus A,B] [--rt-ms MS]
//
// --pair names the two pairs by the suffix of their programs ("shipped"
// for none); the default is shipped,_handlers.
// Conditions: "free" (as the scheduler places them), "two" (both held to
// two CPUs), "one" (both held to one CPU), "loops" (a busy loop per CPU
// beside them), "server-cpu" (a busy loop on the CPU the server last ran
// on), "landing" (a busy loop that starts, a quarter into the message, on
// the CPU the client is on then). "rt-landing", run only when --only
// names it and only as root, is "landing" with a real-time busy loop
// (SCHED_FIFO) that ends itself after --rt-ms (2000). "two" and "one"
// take the CPUs least busy as the run starts, unless --cpus names them. Each repetition runs
// both pairs in each condition, in turn, the order swapped every other
// time, so that the machine's drift touches both alike. CPU time is the
// client's and the server's own, from wait4. Prints one Markdown table:
// medians of µs per bit and CPU µs per bit, and the median of the paired
// ratios.

#include "bench_common.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
std::vector<int> g_two; // the CPUs of "two"; "one" is the first of them
long g_rt_ms = 2000;    // how long the real-time loop of "rt-landing" runs

struct s_run {
	double us_per_bit;
	double cpu_us_per_bit;
};
typedef struct s_run t_run;

void nap_ms(long ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

pid_t busy_loop(const std::vector<int> &cpus)
{
	pid_t pid = fork();
	if (pid == 0) {
		set_cpus(cpus);
		for (;;)
			__asm__ __volatile__("");
	}
	return pid;
}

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
        {"free", "as the scheduler places them"},
        {"two", "both held to two CPUs"},
        {"one", "both held to one CPU"},
        {"loops", "a busy loop per CPU beside them"},
        {"server-cpu", "a busy loop on the server's CPU"},
        {"landing", "a busy loop landing on the client's CPU mid-message"},
        {"rt-landing", "a real-time busy loop landing on the client's CPU mid-message"},
};

bool transfer(const std::string &suffix, const std::string &cond, const std::string &msg,
              int n_loops, t_run *r)
{
	std::vector<int> cpus;
	if (cond == "two")
		cpus = g_two;
	else if (cond == "one")
		cpus = {g_two[0]};
	std::vector<pid_t> loops;
	if (cond == "loops")
		for (int i = 0; i < n_loops; i++)
			loops.push_back(busy_loop({}));
	std::string out = temp_path("zn-conditions");
	pid_t server = spawn_to({g_dir + "/server" + suffix}, out, k_no_stderr, cpus);
	std::string pid = pid_line(out);
	if (cond == "server-cpu")
		loops.push_back(busy_loop({cpu_of(server)}));

	double t0 = now_s();
	pid_t client =
	        spawn_to({g_dir + "/client" + suffix, pid, msg}, "/dev/null", k_no_stderr, cpus);
	int status = 0;
	struct rusage client_ru = {};
	if (cond == "landing" || cond == "rt-landing") {
		size_t quarter = pid.size() + 1 + msg.size() / 4;
		while (wait4(client, &status, WNOHANG, &client_ru) == 0 &&
		       slurp(out).size() < quarter)
			nap_ms(1);
		int cpu = cpu_of(client);
		loops.push_back(cond == "landing" ? busy_loop({cpu}) : real_time_loop(cpu));
	}
	if (wait4(client, &status, 0, &client_ru) != client && !WIFEXITED(status))
		status = -1;
	double wall = now_s() - t0;
	for (pid_t l : loops) {
		kill(l, SIGKILL);
		waitpid(l, nullptr, 0);
	}
	kill(server, SIGKILL);
	struct rusage server_ru = {};
	wait4(server, nullptr, 0, &server_ru);
	std::string got = slurp(out);
	unlink(out.c_str());
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
	    got.substr(got.find('\n') + 1) != msg + '\0') {
		fprintf(stderr, "zn_conditions: %s, %s: the transfer failed (status %d)\n",
		        cond.c_str(), suffix.empty() ? "shipped" : suffix.c_str(), status);
		return false;
	}
	double bits = 7.0 * static_cast<double>(msg.size() + 1);
	r->us_per_bit = wall * 1e6 / bits;
	r->cpu_us_per_bit = (cpu_s(client_ru) + cpu_s(server_ru)) * 1e6 / bits;
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	int reps = 5;
	size_t size = 16384;
	int n_loops = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
	std::vector<std::string> only;
	std::string first = "", second = "_handlers";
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
		else if (opt == "--pair") {
			std::string pair = argv[i + 1];
			size_t comma = pair.find(',');
			first = pair.substr(0, comma);
			second = comma == std::string::npos ? "" : pair.substr(comma + 1);
			for (std::string *name : {&first, &second})
				if (*name == "shipped")
					name->clear();
		} else if (opt == "--cpus") {
			g_two.clear();
			std::stringstream ss(argv[i + 1]);
			for (std::string c; std::getline(ss, c, ',');)
				g_two.push_back(atoi(c.c_str()));
		} else if (opt == "--only") {
			std::stringstream ss(argv[i + 1]);
			for (std::string c; std::getline(ss, c, ',');)
				only.push_back(c);
		} else {
			fprintf(stderr,
			        "usage: zn_conditions [--reps N] [--size BYTES] [--loops N] "
			        "[--only NAME,...] [--pair A,B] [--cpus A,B] [--rt-ms MS]\n");
			return 2;
		}
	}
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);
	if (g_two.size() != 2)
		g_two = quietest_cpus(2);
	if (g_two.size() < 2) {
		fprintf(stderr, "zn_conditions: needs two CPUs to hold the pairs to\n");
		return 1;
	}
	std::string msg = printable_text(size);

	std::vector<const t_condition *> conds;
	for (const t_condition &c : k_conditions)
		if (only.empty() ? strcmp(c.name, "rt-landing") != 0
		                 : std::find(only.begin(), only.end(), c.name) != only.end())
			conds.push_back(&c);
	std::vector<std::vector<t_run>> shipped(conds.size()), today(conds.size());
	for (int rep = 0; rep < reps; rep++) {
		for (size_t c = 0; c < conds.size(); c++) {
			t_run a, b;
			bool ok =
			        rep % 2 ? transfer(second, conds[c]->name, msg, n_loops, &b) &&
			                          transfer(first, conds[c]->name, msg, n_loops, &a)
			                : transfer(first, conds[c]->name, msg, n_loops, &a) &&
			                          transfer(second, conds[c]->name, msg, n_loops,
			                                   &b);
			if (!ok)
				return 1;
			shipped[c].push_back(a);
			today[c].push_back(b);
		}
		fprintf(stderr, "zn_conditions: repetition %d of %d done\n", rep + 1, reps);
	}

	const char *a_name = first.empty() ? "shipped" : first.c_str() + 1;
	const char *b_name = second.empty() ? "shipped" : second.c_str() + 1;
	printf("%zu bytes, %d repetitions, \"one\" and \"two\" on CPUs %d,%d. Medians of each "
	       "pair's µs per bit and CPU µs per bit (client and server together), and the "
	       "median of the paired ratios %s / %s: below 1.00, %s is the faster or the "
	       "cheaper.\n\n",
	       size, reps, g_two[0], g_two[1], a_name, b_name, a_name);
	printf("| condition | µs/bit %s | µs/bit %s | time ratio | CPU µs/bit %s | CPU µs/bit %s | "
	       "CPU ratio |\n|---|---:|---:|---:|---:|---:|---:|\n",
	       a_name, b_name, a_name, b_name);
	for (size_t c = 0; c < conds.size(); c++) {
		std::vector<double> t_a, t_b, c_a, c_b, t_r, c_r;
		for (size_t i = 0; i < shipped[c].size(); i++) {
			const t_run &a = shipped[c][i];
			const t_run &b = today[c][i];
			t_a.push_back(a.us_per_bit);
			t_b.push_back(b.us_per_bit);
			c_a.push_back(a.cpu_us_per_bit);
			c_b.push_back(b.cpu_us_per_bit);
			t_r.push_back(a.us_per_bit / b.us_per_bit);
			c_r.push_back(a.cpu_us_per_bit / b.cpu_us_per_bit);
		}
		printf("| %s | %.2f | %.2f | **%.2f** | %.2f | %.2f | **%.2f** |\n", conds[c]->what,
		       median(t_a), median(t_b), median(t_r), median(c_a), median(c_b),
		       median(c_r));
	}
	return 0;
}
