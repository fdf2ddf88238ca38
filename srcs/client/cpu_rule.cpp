#include "cpu_rule.h"

#include "clock.h"
#include "cpu_sets.h"
#include "placement.h"

// Two processes trade a signal fastest either both on one CPU, each
// asleep until the other's signal wakes it, or each on a CPU of its own,
// each looking for the other's signal without sleeping. So the client
// spins, holding no single CPU, while a CPU of its set other than the
// server's is free; once another process wants either CPU, it holds one
// and sleeps, and the server follows it there (protocol.h).
//
// The client can tell a free CPU from /proc/stat only over a window of a
// few hundredths of a second, its grain, and a short message is over
// before that. So at a turn that comes sooner, it goes by its own start:
// the kernel starts a new program on an idle CPU of its set where there
// is one, and a program that has to share its CPU waits to run for about
// a time slice of the other process before it gets there. One that
// waited less than k_start_wait_us before main, and is not on the
// server's CPU, spins where it is; its looks while it spins tell soon
// whether the server, woken on another CPU, had one to itself.
//
// Moving to a CPU that another process keeps busy costs a wait of a time
// slice there, and one that stays saves it: a client that is not to spin
// holds the CPU it is on, unless the server sleeps on an idle one, and
// leaves a crowded CPU only for one that was idle at the last look, or
// one on which it can hardly run at all (a real-time process has it).

namespace {

// A CPU of the set other than the server's on which nothing else ran over
// the last look: the one the client is on if it is one, else the first;
// -1 if none, or where that is not known.
int free_cpu(const t_cpu_sample *in)
{
	if (!k_pair_spins || !in->idle_known || in->set_count < 2)
		return -1;
	cpu_set_t free;
	CPU_AND(&free, &in->idle, &in->set);
	clear_cpu(&free, in->server_cpu);
	return in_set(&free, in->here) ? in->here : first_cpu(&free);
}

// Whether a CPU of the set other than cpu was idle over the last look:
// somewhere better to go than a crowded cpu.
bool idle_elsewhere(const t_cpu_sample *in, int cpu)
{
	if (!in->idle_known)
		return false;
	cpu_set_t others;
	CPU_AND(&others, &in->idle, &in->set);
	clear_cpu(&others, cpu);
	return CPU_COUNT(&others) > 0;
}

// Whether the client may hold cpu: one of a set of several, and not the
// one it left within the pause after leaving it.
bool may_hold(const t_cpu_state *s, const t_cpu_sample *in, int cpu)
{
	return in->set_count >= 2 && in_set(&in->set, cpu) &&
	       !(cpu == s->left && in->now_ms < s->calm_ms);
}

// The counts a held client judges its CPU by, from now: what the client
// alone waited to run.
void count_from(t_cpu_state *s, const t_cpu_sample *in)
{
	s->together = false;
	s->at_ms = in->counts_ok ? in->now_ms : 0;
	s->ran_ns = in->self_waited_ns;
	s->self_waited_ns = in->self_waited_ns;
	s->server_waited_ns = in->server_waited_ns;
	s->server_ran_ns = in->server_ran_ns;
}

t_cpu_action hold(t_cpu_state *s, const t_cpu_sample *in, int cpu)
{
	s->where = WHERE_HELD;
	s->held = cpu;
	s->left = -1;
	count_from(s, in);
	return {ACT_HOLD, cpu};
}

// Holds cpu, or the one it is on; where it may hold neither, it stays
// loose.
t_cpu_action hold_one_of(t_cpu_state *s, const t_cpu_sample *in, int cpu)
{
	if (may_hold(s, in, cpu))
		return hold(s, in, cpu);
	if (may_hold(s, in, in->here))
		return hold(s, in, in->here);
	s->where = WHERE_LOOSE;
	s->held = -1;
	return {ACT_STAY, -1};
}

t_cpu_action spin_on(t_cpu_state *s, const t_cpu_sample *in, int cpu)
{
	bool was_held = s->where == WHERE_HELD;

	s->where = WHERE_SPIN;
	s->held = -1;
	s->wanted_looks = 0;
	s->spin_looks = 0;
	s->spin_answers = in->answers;
	count_from(s, in);
	s->next_ms = in->now_ms + k_spin_first_look_ms;
	if (cpu != in->here)
		return {ACT_MOVE, cpu};
	return was_held ? t_cpu_action{ACT_RELEASE, -1} : t_cpu_action{ACT_STAY, -1};
}

// The client just ahead ended its message spinning, beside the server
// watching on another CPU, so recently that no look could tell since:
// the CPU it leaves and the server's were free then. A window on the
// idle CPUs that spans its message would show them busy with the pair.
bool ahead_spun(const t_cpu_sample *in)
{
	return in->ahead_spun_ms > 0 && in->now_ms - in->ahead_spun_ms < k_idle_window_ms;
}

// A turn too early for a look at the idle CPUs, of a client that waited
// to run for less than a time slice before main, or that waited behind
// its parent, which runs on another CPU (a parent that goes on running
// after fork, an interpreter's loop, keeps its child waiting on its own
// CPU until the child's exec moves it to an idle one); on a machine that
// had a second CPU to spare as it started, for the server.
bool started_free(const t_cpu_sample *in)
{
	return !in->idle_known && in->machine_room &&
	       ((in->start_wait_ns >= 0 && in->start_wait_ns < k_start_wait_us * k_ns_per_us) ||
	        in->behind_parent);
}

// Sharing a CPU, and sleeping: a free CPU to spin on, after the pause.
bool may_spin(const t_cpu_state *s, const t_cpu_sample *in, int *cpu)
{
	*cpu = free_cpu(in);
	return *cpu >= 0 && in->now_ms >= s->spin_calm_ms;
}

// Another process wants one of the two CPUs: the two share the other
// one, the server's unless it is the server's CPU that is wanted.
t_cpu_action stop_spinning(t_cpu_state *s, const t_cpu_sample *in, bool server_wanted)
{
	s->spin_calm_ms = in->now_ms + s->spin_pause_ms;
	s->spin_pause_ms *= 2;
	s->next_ms = in->now_ms + k_cpu_look_ms;
	return hold_one_of(s, in, server_wanted ? in->here : in->server_cpu);
}

// While it spins: a wait to run of k_spin_wanted_percent of the time since
// the last look, the client's or the server's, at k_spin_wanted_looks
// looks in a row, means that another process wants that CPU.
t_cpu_action look_spinning(t_cpu_state *s, const t_cpu_sample *in)
{
	if (!in->counts_ok)
		return stop_spinning(s, in, false);
	// Woken by the bits on the client's CPU, the server found no other:
	// each bit waits for the client's look to give up. Where it last ran
	// is where it answered from (its count of run time may lag).
	if (in->server_cpu == in->here && in->answers > s->spin_answers)
		return stop_spinning(s, in, true);
	bool counted = s->at_ms > 0 && in->now_ms > s->at_ms;
	long long most = k_spin_wanted_percent * (in->now_ms - s->at_ms) * k_ns_per_ms;
	bool self_wanted = counted && (in->self_waited_ns - s->self_waited_ns) * 100 >= most;
	bool server_wanted = counted && (in->server_waited_ns - s->server_waited_ns) * 100 >= most;
	s->self_waited_ns = in->self_waited_ns;
	s->server_waited_ns = in->server_waited_ns;
	s->server_ran_ns = in->server_ran_ns;
	s->at_ms = in->now_ms;
	s->wanted_looks = self_wanted || server_wanted ? s->wanted_looks + 1 : 0;
	s->spin_looks++;
	if (s->spin_looks < k_spin_wanted_looks)
		s->next_ms = in->now_ms + k_spin_first_look_ms;
	if (s->wanted_looks >= k_spin_wanted_looks)
		return stop_spinning(s, in, server_wanted && !self_wanted);
	return {ACT_STAY, -1};
}

// What a held client saw of its CPU since the last look.
enum e_crowd { CROWD_NONE, CROWD_TAKEN, CROWD_STARVED };

// The client could hardly run at all (starved); or, with the server held
// there too, the two ran for too small a share of the time, or, alone,
// the client waited to run for too large a one (taken). A look after the
// server came or went judges by the starved share alone.
e_crowd crowd_on_held(t_cpu_state *s, const t_cpu_sample *in)
{
	if (!in->counts_ok) {
		s->at_ms = 0;
		return CROWD_NONE;
	}
	bool together = in->server_with;
	long long ran = together ? in->self_ran_ns + in->server_ran_ns : in->self_waited_ns;
	long long span = (in->now_ms - s->at_ms) * k_ns_per_ms;
	bool counted = s->at_ms > 0 && span > 0;
	e_crowd seen = CROWD_NONE;
	if (counted && (in->self_waited_ns - s->self_waited_ns) * 100 >= k_starved_percent * span)
		seen = CROWD_STARVED;
	else if (counted && together == s->together &&
	         (together ? (ran - s->ran_ns) * 100 < k_pair_busy_percent * span
	                   : (ran - s->ran_ns) * 100 >= k_self_crowded_percent * span))
		seen = CROWD_TAKEN;
	s->together = together;
	s->ran_ns = ran;
	s->self_waited_ns = in->self_waited_ns;
	s->at_ms = in->now_ms;
	return seen;
}

// Lets go of a crowded CPU: the scheduler moves the client to a freer
// one, which it holds at the next look. Each move waits twice as long as
// the last before the next, and the CPU it left is not held again within
// that pause.
t_cpu_action let_go(t_cpu_state *s, const t_cpu_sample *in)
{
	s->where = WHERE_LOOSE;
	s->left = s->held;
	s->held = -1;
	s->calm_ms = in->now_ms + s->gap_ms;
	s->gap_ms *= 2;
	return {ACT_RELEASE, -1};
}

t_cpu_action look_held(t_cpu_state *s, const t_cpu_sample *in)
{
	e_crowd crowd = crowd_on_held(s, in);
	int cpu;

	if (crowd != CROWD_NONE) {
		bool better = crowd == CROWD_STARVED || idle_elsewhere(in, s->held);
		if (better && in->now_ms >= s->calm_ms)
			return let_go(s, in);
		return {ACT_STAY, -1};
	}
	if (may_spin(s, in, &cpu))
		return spin_on(s, in, cpu);
	return {ACT_STAY, -1};
}

// The first answer to a client that would spin on the server's CPU: the
// server, woken by the first bit, ran on another CPU, which was free; or
// on the client's, and the two share it.
t_cpu_action look_probing(t_cpu_state *s, const t_cpu_sample *in)
{
	if (in->answers > s->spin_answers && in->server_cpu >= 0 && in->server_cpu != in->here)
		return spin_on(s, in, in->here);
	return hold_one_of(s, in, in->here);
}

t_cpu_action look_loose(t_cpu_state *s, const t_cpu_sample *in)
{
	int cpu;

	if (may_spin(s, in, &cpu))
		return spin_on(s, in, cpu);
	return hold_one_of(s, in, in->here);
}

} // namespace

t_cpu_state cpu_start()
{
	t_cpu_state s = {};

	s.where = WHERE_UNSET;
	s.held = -1;
	s.left = -1;
	s.gap_ms = k_move_gap_first_ms;
	s.spin_pause_ms = k_spin_pause_first_ms;
	return s;
}

// A CPU free over the last look is spun on; a client spins where it is
// behind one that has just ended spinning, or at a turn too early to
// tell, where it started without waiting. Where that is the CPU the
// server sleeps on, it sleeps for the first answer instead: the kernel
// wakes the server on a free CPU where it finds one, and the first answer
// tells where it did. Otherwise the client holds the server's CPU where
// the server sleeps on an idle one, and the one it is on otherwise.
t_cpu_action cpu_turn(t_cpu_state *s, const t_cpu_sample *in)
{
	int cpu;

	s->next_ms = in->now_ms + k_idle_window_ms;
	if (in->set_count < 2) {
		s->where = WHERE_USER_ONE;
		return {ACT_STAY, -1};
	}
	if (may_spin(s, in, &cpu))
		return spin_on(s, in, cpu);
	if (k_pair_spins && in->now_ms >= s->spin_calm_ms && (ahead_spun(in) || started_free(in))) {
		if (in->here != in->server_cpu)
			return spin_on(s, in, in->here);
		s->where = WHERE_PROBE;
		s->spin_answers = in->answers;
		count_from(s, in);
		s->next_ms = in->now_ms + k_spin_look_ms;
		return {ACT_STAY, -1};
	}
	bool server_idle = in->idle_known && in_set(&in->idle, in->server_cpu);
	return hold_one_of(s, in, server_idle ? in->server_cpu : in->here);
}

bool cpu_look_due(const t_cpu_state *s, long long now_ms, long answers)
{
	if (s->where == WHERE_UNSET)
		return false;
	bool first_answer = answers > s->spin_answers;
	return now_ms >= s->next_ms || (s->where == WHERE_PROBE && first_answer) ||
	       (s->where == WHERE_SPIN && s->spin_looks == 0 && first_answer);
}

t_cpu_action cpu_look(t_cpu_state *s, const t_cpu_sample *in)
{
	s->next_ms = in->now_ms + (s->where == WHERE_SPIN ? k_spin_look_ms : k_cpu_look_ms);
	if (in->new_set) {
		s->held = -1;
		s->left = -1;
		if (in->set_count < 2) {
			s->where = WHERE_USER_ONE;
			return {ACT_STAY, -1};
		}
		if (s->where != WHERE_SPIN)
			s->where = WHERE_LOOSE;
	}
	switch (s->where) {
	case WHERE_SPIN:
		return look_spinning(s, in);
	case WHERE_PROBE:
		return look_probing(s, in);
	case WHERE_HELD:
		return look_held(s, in);
	case WHERE_LOOSE:
		return look_loose(s, in);
	case WHERE_UNSET:
	case WHERE_USER_ONE:
		break;
	}
	return {ACT_STAY, -1};
}

void cpu_act_failed(t_cpu_state *s)
{
	s->where = WHERE_LOOSE;
	s->held = -1;
}
