// What a stray bit signal costs: one message after another at one server
// for a period, with one stray (a SIGUSR2 sent with sigqueue, whose
// sender the kernel does not vouch for) a second into it, against the
// same period with none; paired, the order swapped every other time.
//
//   zn_strays [--reps N] [--period SECONDS] [--size BYTES] [--variant SUFFIX]
//
// A stray makes the server keep off its sender's CPU for a while (it
// cannot see a stray pending while the sender runs there), which costs
// time and CPU. Prints medians of µs and CPU µs per bit delivered, with
// and without, and the median of the paired ratios; every message must
// arrive whole and every client exit 0, or the failures are counted.

#include "bench_common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

struct s_period {
	double us_per_bit;
	double cpu_us_per_bit;
	int failed;
};
typedef struct s_period t_period;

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

bool run_period(const std::string &variant, bool stray, double period, const std::string &msg,
                t_period *p)
{
	std::string out = temp_path("zn-strays");
	pid_t server = spawn_to({g_dir + "/server" + variant}, out, k_no_stderr);
	std::string pid = pid_line(out);
	double client_cpu = 0, bits = 0;
	int sent = 0;
	p->failed = 0;
	bool strayed = !stray;
	double t0 = now_s();
	while (now_s() - t0 < period) {
		pid_t client =
		        spawn_to({g_dir + "/client" + variant, pid, msg}, "/dev/null", k_no_stderr);
		int status = 0;
		struct rusage ru = {};
		while (wait4(client, &status, strayed ? 0 : WNOHANG, &ru) != client) {
			if (now_s() - t0 >= 1.0) {
				stray_at(server);
				strayed = true;
			} else
				usleep(1000);
		}
		client_cpu += cpu_s(ru);
		sent++;
		if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
			bits += 7.0 * static_cast<double>(msg.size() + 1);
		else
			p->failed++;
	}
	double wall = now_s() - t0;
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
	p->us_per_bit = wall * 1e6 / bits;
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
		else {
			fprintf(stderr,
			        "usage: zn_strays [--reps N] [--period SECONDS] [--size BYTES] "
			        "[--variant SUFFIX]\n");
			return 2;
		}
	}
	g_dir = dir_of(argv[0]);
	signal(SIGPIPE, SIG_IGN);
	std::string msg = printable_text(size);

	std::vector<double> t_with, t_without, c_with, c_without, t_ratio, c_ratio;
	int failed_with = 0, failed_without = 0;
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
		failed_without += without.failed;
		fprintf(stderr, "zn_strays: pair %d of %d done\n", rep + 1, reps);
	}
	const char *name = variant.empty() ? "shipped" : variant.c_str() + 1;
	printf("%s, %zu-byte messages back to back for %.0f s, one stray a second in against "
	       "none; %d pairs. A ratio is with / without: 1.00 means the stray cost nothing, "
	       "lower is better.\n\n",
	       name, size, period, reps);
	printf("| | µs/bit | CPU µs/bit | failed messages |\n|---|---:|---:|---:|\n");
	printf("| one stray | %.2f | %.2f | %d |\n", median(t_with), median(c_with), failed_with);
	printf("| none | %.2f | %.2f | %d |\n", median(t_without), median(c_without),
	       failed_without);
	printf("| ratio | **%.2f** | **%.2f** | |\n", median(t_ratio), median(c_ratio));
	return 0;
}
