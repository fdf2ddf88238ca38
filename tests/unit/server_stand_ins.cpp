/*
 * Keeps a pretend machine in one global record that the tests change and the server's calls read
 * or add to. Starting a process gives its PID a new generation; opening a pidfd copies PID and
 * generation, and signals are checked against the living generation. Reset comes first in each
 * test, since everything here outlives a single test.
 */
#include "server_stand_ins.h"

#include "clock.h"
#include "output.h"
#include "process.h"
#include "protocol.h"
#include "server_signals.h"
#include "tick.h"

#include <cerrno>
#include <map>

// What the server's modules call, done on a table of processes: a
// process is a PID and a generation; a pidfd names one generation, a
// PID alone whichever generation has it now.

namespace {

struct s_machine {
	std::map<pid_t, int> alive;    // PID: the generation that has it now
	std::map<pid_t, int> last_gen; // PID: the last generation it had
	std::map<int, t_answer> fds;   // pidfd: the process it names
	int next_fd = 100;
	long long now_ns = 0;
	std::string out;
	std::vector<t_answer> answers;
	int write_errno = 0;
	int output_errno = 0;
	int pending = 0;
	int armed = 0;
};
typedef struct s_machine t_machine;

t_machine g_machine;

bool is_alive(const t_answer &who)
{
	auto it = g_machine.alive.find(who.pid);
	return it != g_machine.alive.end() && it->second == who.generation;
}

} // namespace

void stand_ins_reset()
{
	g_machine = {};
	g_machine.now_ns = k_ns_per_s;
}

void start_process(pid_t pid)
{
	// A PID's count starts at 0, so its first process is generation 1 and the next, after an end,
	// 2.
	g_machine.alive[pid] = ++g_machine.last_gen[pid];
}

void end_process(pid_t pid)
{
	// The last generation and open pidfds stay, so an old pidfd never matches a later process with
	// that PID.
	g_machine.alive.erase(pid);
}

void advance_ms(long long ms)
{
	g_machine.now_ns += ms * k_ns_per_ms;
}

const std::string &written()
{
	return g_machine.out;
}

const std::vector<t_answer> &answers()
{
	return g_machine.answers;
}

int answers_to(pid_t pid)
{
	int n = 0;

	for (const t_answer &a : g_machine.answers)
		n += a.pid == pid ? 1 : 0;
	return n;
}

void fail_writes(int err)
{
	g_machine.write_errno = err;
}

void set_pending(int bits)
{
	g_machine.pending = bits;
}

int ticks_armed()
{
	return g_machine.armed;
}

int open_descriptors()
{
	return static_cast<int>(g_machine.fds.size());
}

// process.h
int process_open(t_process *p, pid_t pid, bool pidfd)
{
	p->pid = pid;
	p->fd = -1;
	if (!pidfd)
		return 0;
	auto it = g_machine.alive.find(pid);
	if (pid <= 0 || it == g_machine.alive.end())
		return ESRCH;
	p->fd = g_machine.next_fd++;
	g_machine.fds[p->fd] = {pid, it->second};
	return 0;
}

int process_signal(const t_process *p, int sig)
{
	// Generation 0 matches no living process, so a PID nobody has ends in ESRCH below.
	t_answer who = {p->pid, 0};

	if (p->fd >= 0)
		who = g_machine.fds.at(p->fd);
	else if (g_machine.alive.count(p->pid))
		who.generation = g_machine.alive[p->pid];
	if (!is_alive(who)) {
		errno = ESRCH;
		return -1;
	}
	// Other signals to a living process succeed but leave no record.
	if (sig == k_sig_ack)
		g_machine.answers.push_back(who);
	return 0;
}

bool process_gone(const t_process *p)
{
	// Looking up a descriptor already closed throws, as at() finds no entry.
	if (p->fd >= 0)
		return !is_alive(g_machine.fds.at(p->fd));
	return p->pid <= 0 || g_machine.alive.count(p->pid) == 0;
}

void process_close(t_process *p)
{
	if (p->fd >= 0)
		g_machine.fds.erase(p->fd);
	p->pid = 0;
	// With -1 here, a second close erases nothing.
	p->fd = -1;
}

// clock.h
long long clock_ns()
{
	return g_machine.now_ns;
}

// output.h
bool put_byte(char c)
{
	if (g_machine.write_errno != 0) {
		// This stays set after writes succeed again, until the reset.
		g_machine.output_errno = g_machine.write_errno;
		return false;
	}
	g_machine.out += c;
	return true;
}

int output_errno()
{
	return g_machine.output_errno;
}

// server_signals.h
int pending_bits()
{
	return g_machine.pending;
}

// tick.h
bool arm_tick(long first_ms, long every_ms)
{
	(void)first_ms;
	(void)every_ms;
	g_machine.armed++;
	return true;
}
