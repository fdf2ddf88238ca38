// What a stray bit signal costs: one message after another at one server
// for a period, with strays (a SIGUSR2 sent with sigqueue, whose sender
// the kernel does not vouch for), against the same period with none;
// paired, the order swapped every other time.
//
//   zn_strays [--reps N] [--period SECONDS] [--size BYTES] [--variant SUFFIX]
//             [--every SECONDS] [--cpus A,B,...] [--loops N]
//             [--stray-gap-ms MIN,MAX] [--server-nice N]
//
// One stray comes a second into the period, and with --every one more
// each SECONDS after it; with --stray-gap-ms, a process of its own sends
// them from the start, each MIN to MAX ms (at random) after the last.
// --server-nice starts the server at that nice value. --cpus holds both programs to those CPUs;
// --loops starts that many busy loops beside them, so that no CPU is
// free. A stray that merges with a bit of the same kind makes that bit
// lost, and its message fails; a server that shares its sender's CPU
// cannot take a stray while the sender runs, one that watches on a CPU
// of its own takes it at once. Prints medians of µs and CPU µs per bit
// delivered, with and without, the median of the paired ratios, and the
// messages that failed for the strays sent; every message must arrive
// whole and every client exit 0, or the failures are counted.

#include "bench_common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
double g_every;          // seconds between strays after the first, or 0
std::vector<int> g_cpus; // where both programs run, or anywhere
int g_loops;             // busy loops beside them
double g_gap_min_ms;     // --stray-gap-ms, or 0
double g_gap_max_ms;
int g_server_nice;

struct s_period {
	double us_per_bit;
	double cpu_us_per_bit;
	int failed;
	int strays;
	int sent;
};
typedef struct s_period t_period;

pid_t busy_loop()
{
	pid_t pid = fork();
	if (pid == 0) {
		set_cpus(g_cpus);
		for (;;)
			__asm__ __volatile__("");
	}
	return pid;
}

void stray_at(pid_t server)
{
	pid_t pid = fork();
	if (pid == 0) {
		union sigval v = {};
		sigqueue(server, SIGUSR2, v);
		_exit(0);
	}
	waitpid(pid, nullptr, 0);
}

// A process of its own that sends the server strays, each g_gap_min_ms
// to g_gap_max_ms after the last, until it is killed; it counts them in
// its exit status's place, which nobody reads: the count is the
// driver's, by the time the process ran.
pid_t stray_stream(pid_t server)
{
	pid_t pid = fork();
	if (pid == 0) {
		std::mt19937 random(static_cast<unsigned>(getpid()));
		std::uniform_real_distribution<double> gap_ms(g_gap_min_ms, g_gap_max_ms);
		for (;;) {
			double ms = gap_ms(random);
			nap_us(static_cast<long>(ms * 1000));
			union sigval v = {};
			if (sigqueue(server, SIGUSR2, v) != 0)
				_exit(0);
		}
	}
	return pid;
}

bool run_period(const std::string &variant, bool stray, double period, const std::string &msg,
                t_period *p)
{
	std::string out = temp_path("zn-strays");
	std::vector<pid_t> loops;
	loops.reserve(static_cast<size_t>(g_loops));
	for (int i = 0; i < g_loops; i++)
		loops.push_back(busy_loop());
	std::vector<std::string> server_argv = {g_dir + "/server" + variant};
	if (g_server_nice != 0)
		server_argv.insert(server_argv.begin(),
		                   {"/usr/bin/nice", "-n", std::to_string(g_server_nice)});
	pid_t server = spawn_to(server_argv, out, k_no_stderr, g_cpus);
	std::string pid = pid_line(out);
	pid_t streamer = stray && g_gap_max_ms > 0 ? stray_stream(server) : 0;
	double client_cpu = 0, bits = 0;
	int sent = 0;
	p->failed = 0;
	p->strays = 0;
	double next_stray = stray && streamer == 0 ? 1.0 : period + 1;
	// Each client's line, when it fails, says why.
	std::string err = temp_path("zn-strays-err");
	double t0 = now_s();
	while (now_s() - t0 < period) {
		int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		pid_t client = spawn_to({g_dir + "/client" + variant, pid, msg}, "/dev/null",
		                        err_fd, g_cpus);
		close(err_fd);
		int status = 0;
		struct rusage ru = {};
		while (wait4(client, &status, WNOHANG, &ru) != client) {
			if (now_s() - t0 >= next_stray) {
				stray_at(server);
				p->strays++;
				next_stray = g_every > 0 ? next_stray + g_every : period + 1;
			} else
				usleep(1000);
		}
		client_cpu += cpu_s(ru);
		sent++;
		if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
			bits += 7.0 * static_cast<double>(msg.size() + 1);
		else {
			p->failed++;
			fprintf(stderr, "zn_strays: %s", slurp(err).c_str());
		}
	}
	unlink(err.c_str());
	double wall = now_s() - t0;
	if (streamer > 0) {
		kill(streamer, SIGKILL);
		waitpid(streamer, nullptr, 0);
		p->strays = static_cast<int>(wall * 1000 * 2 / (g_gap_min_ms + g_gap_max_ms));
	}
	for (pid_t l : loops) {
		kill(l, SIGKILL);
		waitpid(l, nullptr, 0);
	}
	kill(server, SIGKILL);
	struct rusage server_ru = {};
	wait4(server, nullptr, 0, &server_ru);
	std::string got = slurp(out);
	unlink(out.c_str());
	std::string body = got.substr(got.find('\n') + 1);
	int whole = 0;
	for (size_t at = 0; (at = body.find(msg + '\0', at)) != std::string::npos; at += msg.size())
		whole++;
	if (whole != sent - p->failed) {
		fprintf(stderr, "zn_strays: %d messages claimed, %d arrived whole\n",
		        sent - p->failed, whole);
		return false;
	}
	p->sent = sent;
	p->us_per_bit = bits > 0 ? wall * 1e6 / bits : 0;
	p->cpu_us_per_bit = (client_cpu + cpu_s(server_ru)) * 1e6 / bits;
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	int reps = 6;
	double period = 30;
	size_t size = 16384;
	std::string variant;
	for (int i = 1; i < argc; i += 2) {
		std::string opt = option_at(argc, argv, i);
		if (opt == "--reps")
			reps = atoi(argv[i + 1]);
		else if (opt == "--period")
			period = atof(argv[i + 1]);
		else if (opt == "--size")
			size = static_cast<size_t>(atol(argv[i + 1]));
		else if (opt == "--variant")
			variant = std::string(argv[i + 1]) == "shipped" ? "" : argv[i + 1];
		else if (opt == "--every")
			g_every = atof(argv[i + 1]);
		else if (opt == "--loops")
			g_loops = atoi(argv[i + 1]);
		else if (opt == "--server-nice")
			g_server_nice = atoi(argv[i + 1]);
		else if (opt == "--stray-gap-ms") {
			g_gap_min_ms = atof(argv[i + 1]);
			const char *comma = strchr(argv[i + 1], ',');
			g_gap_max_ms = comma ? atof(comma + 1) : g_gap_min_ms;
		} else if (opt == "--cpus") {
			std::string list = argv[i + 1];
			for (size_t at = 0; at <= list.size();) {
				size_t comma = list.find(',', at);
				g_cpus.push_back(atoi(list.substr(at, comma - at).c_str()));
				at = comma == std::string::npos ? list.size() + 1 : comma + 1;
			}
		} else {
			fprintf(stderr,
			        "usage: zn_strays [--reps N] [--period SECONDS] [--size BYTES] "
			        "[--variant SUFFIX] [--every SECONDS] [--cpus A,B,...] [--loops "
			        "N] [--stray-gap-ms MIN,MAX] [--server-nice N]\n");
			return 2;
		}
	}
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);
	std::string msg = printable_text(size);

	std::vector<double> t_with, t_without, c_with, c_without, t_ratio, c_ratio;
	int failed_with = 0, failed_without = 0, strays = 0, sent_with = 0, sent_without = 0;
	for (int rep = 0; rep < reps; rep++) {
		t_period with, without;
		bool ok = rep % 2 ? run_period(variant, false, period, msg, &without) &&
		                            run_period(variant, true, period, msg, &with)
		                  : run_period(variant, true, period, msg, &with) &&
		                            run_period(variant, false, period, msg, &without);
		if (!ok)
			return 1;
		t_with.push_back(with.us_per_bit);
		t_without.push_back(without.us_per_bit);
		c_with.push_back(with.cpu_us_per_bit);
		c_without.push_back(without.cpu_us_per_bit);
		t_ratio.push_back(with.us_per_bit / without.us_per_bit);
		c_ratio.push_back(with.cpu_us_per_bit / without.cpu_us_per_bit);
		failed_with += with.failed;
		strays += with.strays;
		failed_without += without.failed;
		sent_with += with.sent;
		sent_without += without.sent;
		fprintf(stderr, "zn_strays: pair %d of %d done\n", rep + 1, reps);
	}
	const char *name = variant.empty() ? "shipped" : variant.c_str() + 1;
	std::string every = g_every > 0 ? "one stray a second in, then one every " +
	                                          std::to_string(g_every).substr(0, 4) + " s"
	                                : std::string("one stray a second in");
	if (g_gap_max_ms > 0)
		every = "a stray every " + std::to_string(g_gap_min_ms).substr(0, 4) + " to " +
		        std::to_string(g_gap_max_ms).substr(0, 4) + " ms";
	if (g_server_nice != 0)
		every += ", the server at nice " + std::to_string(g_server_nice);
	std::string held;
	for (int c : g_cpus)
		held += (held.empty() ? ", held to CPUs " : ",") + std::to_string(c);
	printf("%s, %zu-byte messages back to back for %.0f s, %s, against none; %d pairs%s. "
	       "A ratio is with / without: 1.00 means the strays cost nothing, lower is "
	       "better.\n\n",
	       name, size, period, every.c_str(), reps, held.c_str());
	if (g_loops > 0)
		printf("%d busy loops ran beside them.\n\n", g_loops);
	printf("| | µs/bit | CPU µs/bit | messages whole | failed messages |\n"
	       "|---|---:|---:|---:|---:|\n");
	printf("| strays | %.2f | %.2f | %d of %d | %d for %d strays |\n", median(t_with),
	       median(c_with), sent_with - failed_with, sent_with, failed_with, strays);
	printf("| none | %.2f | %.2f | %d of %d | %d |\n", median(t_without), median(c_without),
	       sent_without - failed_without, sent_without, failed_without);
	printf("| ratio | **%.2f** | **%.2f** | |\n", median(t_ratio), median(c_ratio));
	return 0;
}
