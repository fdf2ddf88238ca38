// Where the time goes between two clients of one server: client A sends a
// message while client B waits behind it in the queue, and the kernel's
// own trace (tracefs, as root) times each step from the server's answer
// to A's last bit to its first answer to B.
//
//   zn_handover [--rounds N] [--bytes A_BYTES] [--dir BIN_DIR]
//
// The programs run under names of their own ("hserver", "hclient"), so
// that nothing else on the machine reaches the trace. Prints the median
// and the 90th percentile of each step over the rounds, in µs, and the
// system calls B makes between its wake-up and its first bit. Needs
// root and tracefs; says so and does nothing without them.

#include "bench_common.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs private copies of the server and client under the kernel's event trace and turns the text
// of that trace into a table. For each round, main empties the trace, switches it on, runs the
// clients to their end and switches it off before read_trace parses it into events. The two
// analyse functions walk those events in order, with -1 for a time not seen yet, and reject a
// round that lacks a needed step. A signal from client to server is taken as a bit, one from
// server to client as its answer. The trace settings are global to the machine, so both exits
// after trace_setup pass through trace_off.
const std::string k_tracefs = "/sys/kernel/tracing";

// Sets one tracefs control file with a single write, so that the kernel gets the value in one
// piece. There is no O_CREAT: a control this kernel lacks makes it return false. An empty text
// still has an effect on "trace", as the truncating open is what empties the buffer.
bool put(const std::string &file, const std::string &text)
{
	int fd = open((k_tracefs + "/" + file).c_str(), O_WRONLY | O_TRUNC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	return ok;
}

bool trace_setup()
{
	// The kernel matches comm, the task's name, which exec takes from the base name of the program
	// file. A spawned child therefore passes the filter only under the name of its copy.
	const char *filter = "comm == \"hserver\" || comm == \"hclient\"";
	// The chain stops at the first setting that fails. Recording goes off first and the filters
	// come before the enables, so no unfiltered system call gets in. The two sched events carry no
	// filter: exits and execs of other programs do reach the trace, and the analysis drops them by
	// pid.
	return put("tracing_on", "0") && put("trace", "") && put("trace_clock", "mono") &&
	       put("buffer_size_kb", "8192") &&
	       put("events/raw_syscalls/sys_enter/filter", filter) &&
	       put("events/raw_syscalls/sys_exit/filter", filter) &&
	       put("events/signal/signal_generate/filter", filter) &&
	       put("events/raw_syscalls/sys_enter/enable", "1") &&
	       put("events/raw_syscalls/sys_exit/enable", "1") &&
	       put("events/signal/signal_generate/enable", "1") &&
	       put("events/sched/sched_process_exit/enable", "1") &&
	       put("events/sched/sched_process_exec/enable", "1");
}

// Ignores failures, so it can also follow a trace_setup that stopped halfway.
void trace_off()
{
	put("tracing_on", "0");
	put("events/enable", "0");
	// Writing "0" to a filter file removes the filter.
	put("events/raw_syscalls/sys_enter/filter", "0");
	put("events/raw_syscalls/sys_exit/filter", "0");
	put("events/signal/signal_generate/filter", "0");
	put("trace", "");
}

// One line of the trace: who, when, what.
struct s_event {
	int pid;
	double t_us;
	std::string what; // the event's name
	std::string rest; // its fields
};
typedef struct s_event t_event;

std::vector<t_event> read_trace()
{
	std::vector<t_event> events;
	std::istringstream in(slurp(k_tracefs + "/trace"));
	for (std::string line; std::getline(in, line);) {
		if (line.empty() || line[0] == '#')
			continue;
		// "  hclient-1234  [003] d..2.  1234.567890: signal_generate: sig=10 ..."
		size_t bracket = line.find(" [");
		// If there was no bracket, this search starts at npos and finds nothing, so one check
		// after it covers both.
		size_t colon = line.find(": ", bracket);
		if (bracket == std::string::npos || colon == std::string::npos)
			continue;
		std::string task = line.substr(0, bracket);
		// The last dash, since a task's name may hold dashes itself.
		size_t dash = task.rfind('-');
		size_t stamp = line.rfind(' ', colon);
		size_t name_end = line.find(": ", colon + 2);
		if (dash == std::string::npos || stamp == std::string::npos ||
		    name_end == std::string::npos)
			continue;
		t_event e;
		e.pid = atoi(task.c_str() + dash + 1);
		// The trace gives seconds: the stamp 1234.567890 becomes 1234567890 µs.
		e.t_us = atof(line.substr(stamp + 1, colon - stamp - 1).c_str()) * 1e6;
		e.what = line.substr(colon + 2, name_end - colon - 2);
		e.rest = line.substr(name_end + 2);
		events.push_back(e);
	}
	return events;
}

// The number after the first "name=" in the fields, or -1 without one. For signal_generate, "pid"
// is the receiver, while the event's own pid is the sender; the analysis needs both to tell a bit
// from an answer.
int field(const std::string &rest, const char *name)
{
	size_t at = rest.find(std::string(name) + "=");
	return at == std::string::npos ? -1 : atoi(rest.c_str() + at + strlen(name) + 1);
}

// Both raw system call events begin with the number: "NR 73 = 0" gives 73. Other text gives -1.
long syscall_nr(const std::string &rest)
{
	return rest.rfind("NR ", 0) == 0 ? atol(rest.c_str() + 3) : -1;
}

// These are the x86-64 numbers. A call not listed is still counted, under "NR" and its number.
const std::map<long, const char *> k_names = {
        {0, "read"},
        {1, "write"},
        {3, "close"},
        {13, "rt_sigaction"},
        {14, "rt_sigprocmask"},
        {16, "ioctl"},
        {17, "pread64"},
        {18, "pwrite64"},
        {38, "setitimer"},
        {62, "kill"},
        {72, "fcntl"},
        {73, "flock"},
        {83, "mkdir"},
        {95, "umask"},
        {128, "rt_sigtimedwait"},
        {203, "sched_setaffinity"},
        {204, "sched_getaffinity"},
        {217, "getdents64"},
        {231, "exit_group"},
        {257, "openat"},
        {262, "newfstatat"},
        {263, "unlinkat"},
        {271, "ppoll"},
        {424, "pidfd_send_signal"},
        {434, "pidfd_open"},
        {5, "fstat"},
        {7, "poll"},
        {9, "mmap"},
        {10, "mprotect"},
        {11, "munmap"},
        {12, "brk"},
        {21, "access"},
        {39, "getpid"},
        {102, "getuid"},
        {107, "geteuid"},
        {118, "getresuid"},
        {158, "arch_prctl"},
        {218, "set_tid_address"},
        {273, "set_robust_list"},
        {302, "prlimit64"},
        {318, "getrandom"},
        {334, "rseq"},
};

// A client alone: from its exec to its first bit, its calls on the way,
// and from its first bit to its exit.
struct s_alone {
	// Both times are µs from the exec, the exit too; -1 means not seen.
	double first_bit = -1;
	double exit = -1;
	std::map<std::string, int> calls;
};
typedef struct s_alone t_alone;

// The result points either to a literal or into *buf, so buf must outlive its use and stay
// unchanged meanwhile.
const char *call_name(long nr, std::string *buf)
{
	auto name = k_names.find(nr);
	if (name != k_names.end())
		return name->second;
	*buf = "NR " + std::to_string(nr);
	return buf->c_str();
}

// Calls are counted from the first exec up to the first signal to the server. The call that sends
// this signal is included, as its sys_enter comes before the signal_generate.
bool analyse_alone(const std::vector<t_event> &ev, int server, int c, t_alone *r)
{
	double exec = -1;
	for (const t_event &e : ev) {
		if (e.pid != c)
			continue;
		if (exec < 0 && e.what == "sched_process_exec")
			exec = e.t_us;
		else if (exec >= 0 && r->first_bit < 0 && e.what == "sys_enter") {
			std::string buf;
			r->calls[call_name(syscall_nr(e.rest), &buf)]++;
		}
		if (exec >= 0 && r->first_bit < 0 && e.what == "signal_generate" &&
		    field(e.rest, "pid") == server)
			r->first_bit = e.t_us - exec;
		if (exec >= 0 && e.what == "sched_process_exit")
			r->exit = e.t_us - exec;
	}
	return r->first_bit >= 0 && r->exit >= 0;
}

// The steps of one hand-over, in µs from the server's answer to A's last bit.
struct s_round {
	// The keys must match k_steps to the letter: a step under another name is left out of the
	// table without a word.
	std::map<std::string, double> at;
	std::map<std::string, int> b_calls;      // B's calls from its wake-up to its first bit
	std::map<std::string, double> b_call_us; // and the µs it spent inside them
};
typedef struct s_round t_round;

// The table's row order, which the maps, sorted by name, could not give.
const char *const k_steps[] = {
        "A exits",
        "B wakes from its lock",
        "B's first bit",
        "the server's first answer to B",
        "the server on B's CPU",
};

// Takes two passes, because the last answer to A is known only once the whole trace has been read.
// The first pass keeps overwriting last_ack_a; the second skips what came before it and notes the
// first occurrence of each later step.
bool analyse(const std::vector<t_event> &ev, int server, int a, int b, t_round *r)
{
	double last_ack_a = -1, a_exit = -1, b_wake = -1, b_first = -1, first_ack_b = -1,
	       moved = -1, b_entered = -1;
	std::string b_in; // the call B is in
	for (const t_event &e : ev)
		if (e.what == "signal_generate" && e.pid == server && field(e.rest, "pid") == a)
			last_ack_a = e.t_us;
	for (const t_event &e : ev) {
		if (e.t_us < last_ack_a)
			continue;
		if (a_exit < 0 && e.what == "sched_process_exit" && e.pid == a)
			a_exit = e.t_us;
		// Call 73 is flock, and its return of 0 means that B now holds the lock.
		if (b_wake < 0 && e.pid == b && e.what == "sys_exit" &&
		    e.rest.rfind("NR 73 = 0", 0) == 0)
			b_wake = e.t_us;
		if (b_wake >= 0 && b_first < 0 && e.pid == b && e.what == "sys_enter") {
			std::string buf;
			b_in = call_name(syscall_nr(e.rest), &buf);
			b_entered = e.t_us;
			r->b_calls[b_in]++;
		}
		// b_entered is set only between the wake-up and the first bit, so the return from the
		// flock itself is not timed. The call that sends the first bit is timed to its end,
		// although b_first is set by then.
		if (b_entered >= 0 && e.pid == b && e.what == "sys_exit") {
			r->b_call_us[b_in] += e.t_us - b_entered;
			b_entered = -1;
		}
		if (b_first < 0 && e.what == "signal_generate" && e.pid == b &&
		    field(e.rest, "pid") == server)
			b_first = e.t_us;
		if (b_first >= 0 && first_ack_b < 0 && e.what == "signal_generate" &&
		    e.pid == server && field(e.rest, "pid") == b)
			first_ack_b = e.t_us;
		// Call 203 is sched_setaffinity: the server's first successful one after B's first bit
		// counts as its move.
		if (b_first >= 0 && moved < 0 && e.pid == server && e.what == "sys_exit" &&
		    e.rest.rfind("NR 203 = 0", 0) == 0)
			moved = e.t_us;
	}
	if (last_ack_a < 0 || a_exit < 0 || b_wake < 0 || b_first < 0 || first_ack_b < 0)
		return false;
	// With the last answer at 1000 µs, A's exit at 1040 and B's wake-up at 1055, the steps are 40
	// and 55.
	r->at["A exits"] = a_exit - last_ack_a;
	r->at["B wakes from its lock"] = b_wake - last_ack_a;
	r->at["B's first bit"] = b_first - last_ack_a;
	r->at["the server's first answer to B"] = first_ack_b - last_ack_a;
	// The move is optional: a round without it still counts, and that row's median covers only the
	// rounds that have it.
	if (moved >= 0)
		r->at["the server on B's CPU"] = moved - last_ack_a;
	return true;
}

bool copy_as(const std::string &from, const std::string &to)
{
	std::string body = slurp(from);
	int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
	if (fd < 0)
		return false;
	bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
	// The copy must be closed before it is run, as exec refuses a file that is open for writing.
	close(fd);
	return ok && !body.empty();
}

} // namespace

int main(int argc, char **argv)
{
	int rounds = 30;
	size_t a_bytes = 300;
	std::string dir = dir_of(argv[0]);
	for (int i = 1; i < argc; i += 2) {
		std::string opt = option_at(argc, argv, i);
		if (opt == "--rounds")
			rounds = atoi(argv[i + 1]);
		else if (opt == "--bytes")
			a_bytes = static_cast<size_t>(atol(argv[i + 1]));
		else if (opt == "--dir")
			dir = argv[i + 1];
		else {
			fprintf(stderr,
			        "usage: zn_handover [--rounds N] [--bytes A_BYTES] [--dir DIR]\n");
			return 2;
		}
	}
	if (geteuid() != 0 || access((k_tracefs + "/trace").c_str(), W_OK) != 0) {
		printf("zn_handover: needs root and tracefs at %s; nothing measured\n",
		       k_tracefs.c_str());
		return 0;
	}
	std::string server_bin = temp_path("hserver");
	std::string client_bin = temp_path("hclient");
	// Each copy gets a directory of its own, so that the file can bear exactly the name the trace
	// filter expects.
	mkdir(server_bin.c_str(), 0700);
	mkdir(client_bin.c_str(), 0700);
	server_bin += "/hserver";
	client_bin += "/hclient";
	if (!copy_as(dir + "/server", server_bin) || !copy_as(dir + "/client", client_bin)) {
		fprintf(stderr, "zn_handover: cannot copy the programs from %s\n", dir.c_str());
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	std::string out = temp_path("zn-handover-out");
	pid_t server = spawn_to({server_bin}, out);
	std::string pid = pid_line(out);
	if (pid.empty() || !trace_setup()) {
		fprintf(stderr, "zn_handover: cannot start the server or the trace\n");
		kill(server, SIGKILL);
		waitpid(server, nullptr, 0);
		trace_off();
		return 1;
	}
	std::string msg_a(a_bytes, 'a');
	std::vector<t_round> got;
	for (int i = 0; i < rounds; i++) {
		put("trace", "");
		put("tracing_on", "1");
		// Taken before A starts, so that only A's bytes count as growth: at 300 bytes, B starts
		// once 75 more have arrived.
		size_t before = slurp(out).size();
		pid_t a = spawn_to({client_bin, pid, msg_a}, "/dev/null");
		// B comes once A is well into its message.
		while (slurp(out).size() < before + a_bytes / 4)
			usleep(200);
		pid_t b = spawn_to({client_bin, pid, "b"}, "/dev/null");
		int sa = 0, sb = 0;
		waitpid(a, &sa, 0);
		waitpid(b, &sb, 0);
		put("tracing_on", "0");
		t_round r;
		if (sa != 0 || sb != 0)
			fprintf(stderr, "zn_handover: round %d: a client failed\n", i + 1);
		else if (analyse(read_trace(), server, a, b, &r))
			got.push_back(r);
		else
			fprintf(stderr, "zn_handover: round %d: the trace lacks a step\n", i + 1);
	}
	std::vector<t_alone> alone;
	for (int i = 0; i < rounds; i++) {
		put("trace", "");
		put("tracing_on", "1");
		pid_t c = spawn_to({client_bin, pid, "Hello, world!"}, "/dev/null");
		int sc = 0;
		waitpid(c, &sc, 0);
		put("tracing_on", "0");
		t_alone r;
		if (sc == 0 && analyse_alone(read_trace(), server, c, &r))
			alone.push_back(r);
	}
	kill(server, SIGKILL);
	waitpid(server, nullptr, 0);
	trace_off();
	std::string body = slurp(out);
	unlink(out.c_str());
	unlink(server_bin.c_str());
	unlink(client_bin.c_str());
	rmdir(server_bin.substr(0, server_bin.rfind('/')).c_str());
	rmdir(client_bin.substr(0, client_bin.rfind('/')).c_str());
	// Counts the places where B's message directly follows a whole message of A, each ended by a
	// zero byte. This comes from the server's output alone, so it also covers rounds whose trace
	// was rejected.
	size_t whole = 0;
	for (size_t at = 0; (at = body.find(msg_a + '\0' + "b" + '\0', at)) != std::string::npos;
	     at += msg_a.size())
		whole++;
	printf("%d hand-overs from a %zu-byte message to the next client waiting behind it "
	       "(%zu of %d rounds traced whole, %zu arrived in order); µs after the server's "
	       "answer to the last bit:\n\n",
	       rounds, a_bytes, got.size(), rounds, whole);
	printf("| step | median | 90th percentile |\n|---|---:|---:|\n");
	for (const char *step : k_steps) {
		std::vector<double> v;
		for (const t_round &r : got)
			if (r.at.count(step))
				v.push_back(r.at.at(step));
		if (!v.empty())
			printf("| %s | %.0f | %.0f |\n", step, median(v), percentile(v, 0.9));
	}
	std::map<std::string, std::vector<double>> calls, call_us;
	for (const t_round &r : got) {
		for (const auto &[name, n] : r.b_calls)
			calls[name].push_back(n);
		for (const auto &[name, us] : r.b_call_us)
			call_us[name].push_back(us);
	}
	printf("\nB's system calls from its wake-up to its first bit (median per hand-over, and "
	       "the median µs spent inside them): ");
	bool first = true;
	for (const auto &[name, v] : calls) {
		std::vector<double> all = v, us = call_us[name];
		// A round in which B did not make the call left no entry and must count as 0. A call made
		// in 10 of 30 rounds gets 20 zeros, so its median is 0 and it is not printed.
		all.resize(got.size(), 0);
		us.resize(got.size(), 0);
		double m = median(all);
		if (m > 0) {
			printf("%s%s %.0f (%.0f µs)", first ? "" : ", ", name.c_str(), m,
			       median(us));
			first = false;
		}
	}
	printf("\n");
	std::vector<double> to_first, to_exit;
	std::map<std::string, std::vector<double>> alone_calls;
	for (const t_alone &r : alone) {
		to_first.push_back(r.first_bit);
		to_exit.push_back(r.exit);
		for (const auto &[name, n] : r.calls)
			alone_calls[name].push_back(n);
	}
	printf("\nA client alone sending \"Hello, world!\" (%zu of %d traced whole): its first "
	       "bit %.0f µs after its exec (90th percentile %.0f), its exit %.0f µs after it. Its "
	       "system calls before its first bit (median): ",
	       alone.size(), rounds, median(to_first), percentile(to_first, 0.9), median(to_exit));
	first = true;
	for (auto &[name, v] : alone_calls) {
		v.resize(alone.size(), 0);
		double m = median(v);
		if (m > 0) {
			printf("%s%s %.0f", first ? "" : ", ", name.c_str(), m);
			first = false;
		}
	}
	printf("\n");
	return 0;
}
