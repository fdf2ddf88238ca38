// Many clients of one server: how they share it.
//
//   zn_queue burst N BYTES          N clients started at once, against the
//                                   same N messages sent one after another
//   zn_queue loops N BYTES SECONDS  N loops, each sending messages back to
//                                   back for SECONDS
//   zn_queue pairs A,B N BYTES SECONDS [--within LIST] [--elsewhere LIST]
//                                   the same loops through each pair in
//                                   turn ("shipped" or a suffix), SECONDS
//                                   each, five times, the order turned
//                                   each time; all held to the CPUs of
//                                   --within, a busy loop on each CPU of
//                                   --elsewhere meanwhile (as
//                                   zn_conditions takes them)
//
// Every message is distinct, and the server's output must hold each one
// whole, once; every client must exit 0. The loops are measured against
// one client alone, in the same run: its bit rate, and the time of one
// message, of which a fair turn is N; and against the bit rate of a long
// message alone (16 KiB), in the same run: the share of the time the
// server spends on bits rather than between two messages.

#include "bench_common.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
std::string g_suffix; // of the pair run: "" for the shipped one

struct s_server {
	pid_t pid;
	std::string pid_text;
	std::string out;
};
typedef struct s_server t_server;

t_server new_server()
{
	t_server s;
	s.out = temp_path("zn-queue-out");
	s.pid = start_server(g_dir + "/server" + g_suffix, s.out, &s.pid_text);
	return s;
}

// The messages on the server's output; stops the server, and adds the
// CPU time it used to *cpu, if given.
std::vector<std::string> stop_server(const t_server &s, double *cpu = nullptr)
{
	struct rusage ru = {};
	kill(s.pid, SIGKILL);
	wait4(s.pid, nullptr, 0, &ru);
	if (cpu)
		*cpu += cpu_s(ru);
	std::string o = slurp(s.out);
	unlink(s.out.c_str());
	o = o.substr(o.find('\n') + 1);
	std::vector<std::string> msgs;
	size_t start = 0;
	for (size_t i = 0; i < o.size(); i++)
		if (o[i] == '\0') {
			msgs.push_back(o.substr(start, i - start));
			start = i + 1;
		}
	if (start != o.size())
		msgs.push_back(o.substr(start) + "(unterminated)");
	return msgs;
}

std::string message(size_t bytes, int loop, int seq)
{
	std::string head = std::to_string(loop) + "." + std::to_string(seq) + " ";
	std::mt19937 rng(static_cast<unsigned>(loop * 100003 + seq));
	std::uniform_int_distribution<int> byte(32, 126);
	std::string s = head;
	while (s.size() < bytes)
		s += static_cast<char>(byte(rng));
	return s.substr(0, std::max(bytes, head.size()));
}

pid_t client(const t_server &s, const std::string &msg)
{
	return spawn_to({g_dir + "/client" + g_suffix, s.pid_text, msg}, "/dev/null");
}

bool exited_ok(int status)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every message sent arrived whole and once, and nothing else did.
bool all_whole(std::vector<std::string> sent, std::vector<std::string> got)
{
	std::sort(sent.begin(), sent.end());
	std::sort(got.begin(), got.end());
	return sent == got;
}

// Five pairs of runs, the order swapped every other time, so that the
// machine's drift touches both alike; the median of the paired ratios.
int burst(int n, size_t bytes)
{
	constexpr int k_pairs = 5;
	t_server s = new_server();
	std::vector<std::string> sent;
	std::vector<double> sequential, at_once, ratios;
	int failed = 0;
	auto one_after_another = [&](int round) {
		double t0 = now_s();
		for (int i = 0; i < n; i++) {
			sent.push_back(message(bytes, 2 * round, i));
			int status;
			waitpid(client(s, sent.back()), &status, 0);
			failed += exited_ok(status) ? 0 : 1;
		}
		return now_s() - t0;
	};
	auto all_at_once = [&](int round) {
		double t0 = now_s();
		std::vector<pid_t> pids;
		for (int i = 0; i < n; i++) {
			sent.push_back(message(bytes, 2 * round + 1, i));
			pids.push_back(client(s, sent.back()));
		}
		for (pid_t p : pids) {
			int status;
			waitpid(p, &status, 0);
			failed += exited_ok(status) ? 0 : 1;
		}
		return now_s() - t0;
	};
	for (int round = 0; round < k_pairs; round++) {
		double a, b;
		if (round % 2) {
			b = all_at_once(round);
			a = one_after_another(round);
		} else {
			a = one_after_another(round);
			b = all_at_once(round);
		}
		sequential.push_back(a);
		at_once.push_back(b);
		ratios.push_back(b / a);
	}
	bool whole = all_whole(sent, stop_server(s));
	printf("The ratio is the wall time of %d clients started at once over that of the same %d "
	       "one after another: lower is better, and below 1.00 their starts overlap the "
	       "transfers.\n\n",
	       n, n);
	printf("| burst | %d clients × %zu bytes | one after another %.3f s | at once %.3f s | "
	       "ratio %.2f (median of %d pairs) | failed %d | all whole: %s |\n",
	       n, bytes, median(sequential), median(at_once), median(ratios), k_pairs, failed,
	       whole ? "yes" : "NO");
	return failed == 0 && whole ? 0 : 1;
}

struct s_run {
	std::vector<double> latencies;
	std::vector<std::string> sent;
	int failed = 0;
	double elapsed = 0;
	double client_cpu = 0; // the clients' CPU time, all of them
};
typedef struct s_run t_run;

// n loops for seconds; a loop starts no message after the time is up.
t_run loops(const t_server &s, int n, size_t bytes, double seconds)
{
	t_run r;
	std::map<pid_t, std::pair<int, double>> running;
	std::vector<int> seq(static_cast<size_t>(n), 0);
	double t0 = now_s();
	double end = t0 + seconds;
	auto start = [&](int loop) {
		r.sent.push_back(message(bytes, loop + 2, seq[static_cast<size_t>(loop)]++));
		running[client(s, r.sent.back())] = {loop, now_s()};
	};
	for (int l = 0; l < n; l++)
		start(l);
	while (!running.empty()) {
		int status;
		struct rusage ru = {};
		pid_t p = wait4(-1, &status, 0, &ru);
		auto it = running.find(p);
		if (it == running.end())
			continue;
		double t = now_s();
		r.latencies.push_back(t - it->second.second);
		r.client_cpu += cpu_s(ru);
		r.failed += exited_ok(status) ? 0 : 1;
		int loop = it->second.first;
		running.erase(it);
		if (t < end)
			start(loop);
		else if (running.empty())
			r.elapsed = t - t0;
	}
	return r;
}

int loops_row(int n, size_t bytes, double seconds)
{
	double bits = 7.0 * static_cast<double>(bytes + 1);
	t_server s = new_server();
	// One client alone, ten messages one after another before the loops
	// and ten after, as the machine may drift.
	t_run alone;
	auto lone = [&] {
		for (int i = 0; i < 10; i++) {
			t_run more = loops(s, 1, bytes, 0);
			alone.latencies.push_back(more.latencies[0]);
			alone.sent.push_back(more.sent[0]);
			alone.failed += more.failed;
		}
	};
	// The bit rate: a long message alone, three before and three after.
	std::vector<double> us_per_bit;
	const size_t long_bytes = 16384;
	auto rate = [&] {
		for (int i = 0; i < 3; i++) {
			t_run more = loops(s, 1, long_bytes, 0);
			us_per_bit.push_back(more.latencies[0] * 1e6 /
			                     (7.0 * static_cast<double>(long_bytes + 1)));
			alone.sent.push_back(more.sent[0]);
			alone.failed += more.failed;
		}
	};
	lone();
	rate();
	t_run r = loops(s, n, bytes, seconds);
	rate();
	lone();
	double one = percentile(alone.latencies, 0.5);
	std::vector<std::string> got = stop_server(s);
	std::vector<std::string> sent = r.sent;
	sent.insert(sent.end(), alone.sent.begin(), alone.sent.end());
	bool whole = all_whole(sent, got);
	double rate_alone = bits / one;
	double rate_bits = bits * static_cast<double>(r.latencies.size()) / r.elapsed;
	double bit_rate = 1e6 / percentile(us_per_bit, 0.5);
	double fair = one * n;
	printf("Throughput is the bits of the messages per second, over those of one client "
	       "alone (its whole run, start to exit) and over the bit rate of a long message "
	       "alone: 1.00 of the bit rate would lose no time between two messages; higher is "
	       "better. Latency is a client's whole run, over a fair turn (%d runs of one client "
	       "alone): lower is better.\n\n",
	       n);
	printf("| %d loops × %zu bytes × %.0f s | %zu messages | one alone %.1f ms | throughput "
	       "%.3f of one alone, %.3f of the bit rate | p50 %.2f s = %.2f fair | p99 %.2f s = "
	       "%.2f fair | max %.2f s = %.2f fair | failed %d | all whole: %s |\n",
	       n, bytes, seconds, r.latencies.size(), one * 1000, rate_bits / rate_alone,
	       rate_bits / bit_rate, percentile(r.latencies, 0.5),
	       percentile(r.latencies, 0.5) / fair, percentile(r.latencies, 0.99),
	       percentile(r.latencies, 0.99) / fair, percentile(r.latencies, 1.0),
	       percentile(r.latencies, 1.0) / fair, r.failed + alone.failed, whole ? "yes" : "NO");
	return r.failed + alone.failed == 0 && whole ? 0 : 1;
}

// The loops through each pair in turn, paired: per period, the median
// time of a message and the CPU time per message of clients and server.
int pairs_row(const std::vector<std::string> &pairs, int n, size_t bytes, double seconds,
              const std::vector<int> &within, const std::vector<int> &elsewhere)
{
	constexpr int k_rounds = 5;
	set_cpus(within);
	std::vector<pid_t> other_work;
	other_work.reserve(elsewhere.size());
	for (int c : elsewhere)
		other_work.push_back(busy_loop({c}));
	std::vector<std::vector<double>> times(pairs.size()), cpus(pairs.size());
	int failed = 0;
	bool whole = true;
	for (int round = 0; round < k_rounds; round++)
		for (size_t k = 0; k < pairs.size(); k++) {
			size_t p = (k + static_cast<size_t>(round)) % pairs.size();
			g_suffix = pairs[p] == "shipped" ? "" : pairs[p];
			t_server s = new_server();
			t_run r = loops(s, n, bytes, seconds);
			double cpu = r.client_cpu;
			whole = all_whole(r.sent, stop_server(s, &cpu)) && whole;
			failed += r.failed;
			times[p].push_back(median(r.latencies));
			cpus[p].push_back(cpu / static_cast<double>(r.latencies.size()));
		}
	for (pid_t l : other_work) {
		kill(l, SIGKILL);
		waitpid(l, nullptr, 0);
	}
	printf("%d loops of %zu bytes at one server, %.0f s a period through each pair in turn, %d "
	       "periods: the median time of a message (a client's whole run, its wait in the "
	       "queue included) and the CPU time of clients and server per message, and the "
	       "median of the paired ratios, %s over each: below 1.00, it is the faster or the "
	       "cheaper.\n\n",
	       n, bytes, seconds, k_rounds, pairs[0].c_str());
	printf("| pair | ms a message | CPU ms a message | time ratio | CPU ratio |\n"
	       "|---|---:|---:|---:|---:|\n");
	for (size_t p = 0; p < pairs.size(); p++) {
		std::vector<double> t_r, c_r;
		for (int i = 0; i < k_rounds; i++) {
			t_r.push_back(times[0][static_cast<size_t>(i)] /
			              times[p][static_cast<size_t>(i)]);
			c_r.push_back(cpus[0][static_cast<size_t>(i)] /
			              cpus[p][static_cast<size_t>(i)]);
		}
		printf("| %s | %.2f | %.2f | **%.2f** | **%.2f** |\n", pairs[p].c_str(),
		       median(times[p]) * 1000, median(cpus[p]) * 1000, median(t_r), median(c_r));
	}
	printf("\nfailed %d; every message whole and once: %s\n", failed, whole ? "yes" : "NO");
	return failed == 0 && whole ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);
	std::string mode = argc > 1 ? argv[1] : "";
	if (mode == "burst" && argc == 4)
		return burst(atoi(argv[2]), static_cast<size_t>(atol(argv[3])));
	if (mode == "loops" && argc == 5)
		return loops_row(atoi(argv[2]), static_cast<size_t>(atol(argv[3])), atof(argv[4]));
	if (mode == "pairs" && argc >= 6 && argc % 2 == 0) {
		std::vector<std::string> pairs;
		std::stringstream ss(argv[2]);
		for (std::string p; std::getline(ss, p, ',');)
			pairs.push_back(p);
		std::string within_arg, elsewhere_arg;
		for (int i = 6; i + 1 < argc; i += 2)
			(std::string(argv[i]) == "--within" ? within_arg : elsewhere_arg) =
			        argv[i + 1];
		std::vector<int> within, elsewhere;
		within_and_elsewhere(within_arg, elsewhere_arg, &within, &elsewhere);
		return pairs_row(pairs, atoi(argv[3]), static_cast<size_t>(atol(argv[4])),
		                 atof(argv[5]), within, elsewhere);
	}
	fprintf(stderr, "usage: zn_queue burst N BYTES | zn_queue loops N BYTES SECONDS | zn_queue "
	                "pairs A,B N BYTES SECONDS [--within LIST] [--elsewhere LIST]\n");
	return 2;
}
