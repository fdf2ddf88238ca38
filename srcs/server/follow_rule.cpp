#include "follow_rule.h"

#include "clock.h"
#include "cpu_sets.h"
#include "placement.h"

// The server follows a sender held to one CPU to that CPU, and watches
// for the bits of one held to none (protocol.h), for as long as it serves
// that sender. It never takes a CPU outside the user's set. A CPU on
// which it waits to run for k_crowded_percent of the time (a spinning
// sender that the user held to one CPU, a real-time process) is kept off
// for the rest of the message; a sender that moves is followed.

namespace {

// Whether the server waited to run for a crowded share of the time since
// the count began, judged at most every k_cpu_look_ms: a busy loop beside
// it takes its CPU for a few milliseconds at a time.
bool crowded(t_follow_state *s, const t_follow_sample *in)
{
	if (s->waited_at > 0 && in->now_ns - s->waited_at < k_cpu_look_ms * k_ns_per_ms)
		return false;
	bool busy = in->waited_ns >= 0 && s->waited_at > 0 && in->now_ns > s->waited_at &&
	            (in->waited_ns - s->waited_ns) * 100 >=
	                    k_crowded_percent * (in->now_ns - s->waited_at);
	s->waited_ns = in->waited_ns;
	s->waited_at = in->waited_ns >= 0 ? in->now_ns : 0;
	return busy;
}

} // namespace

t_follow_state follow_start()
{
	return {FOLLOW_HOME, 0, -1, -1, 0, 0, 0};
}

bool follow_due(const t_follow_state *s, pid_t owner, long long now_ns)
{
	return owner != s->looked_at || now_ns >= s->next_ns;
}

void follow_look(t_follow_state *s, const t_follow_sample *in, cpu_set_t *want)
{
	if (in->owner != s->looked_at) {
		s->looked_at = in->owner;
		s->shunned = -1;
	}
	s->next_ns = in->now_ns + k_follow_look_ms * k_ns_per_ms;
	if (in->new_set)
		s->where = FOLLOW_HOME;
	if (s->where == FOLLOW_WITH && crowded(s, in))
		s->shunned = s->with;
	*want = in->set;
	int cpu = in->sender_cpu;
	if (in->owner == 0 || !in_set(&in->set, cpu)) {
		s->where = FOLLOW_HOME;
		s->with = -1;
		return;
	}
	if (cpu == s->shunned) {
		s->with = -1;
		s->where = FOLLOW_HOME;
		if (CPU_COUNT(&in->set) > 1) {
			CPU_CLR(cpu, want);
			s->where = FOLLOW_APART;
		}
		return;
	}
	if (s->where != FOLLOW_WITH || s->with != cpu) {
		// The count of a new CPU begins with this look.
		s->waited_ns = in->waited_ns;
		s->waited_at = in->waited_ns >= 0 ? in->now_ns : 0;
	}
	s->where = FOLLOW_WITH;
	s->with = cpu;
	CPU_ZERO(want);
	CPU_SET(cpu, want);
}

void follow_refused(t_follow_state *s)
{
	s->where = FOLLOW_HOME;
	s->with = -1;
}
