#include "watch_rule.h"

#include "clock.h"
#include "placement.h"

// A signal that finds the process awake is taken sooner than one that
// must wake it, most of all on another CPU than its sender's. So while
// signals keep coming, the server watches for the next one for k_spin_us
// before it sleeps, and an idle server soon uses no processor time.
//
// When the processors are all taken, watching only takes time from the
// sender. Two signs tell the server so: a gap of k_spin_preempted_us
// between two looks (another process had its processor for a time slice;
// shorter gaps are interrupts, or a virtual machine's host), or a watch
// that runs out in the middle of a message (a live sender answers within
// microseconds unless it is kept from running). One sign alone may be
// chance; a second within k_spin_signs_ms makes the server rest for
// k_spin_rest_ms. Kept off its sender's CPU (follow_rule.h), the watch
// takes no time from the sender, and a watch that runs out is no sign;
// but a server kept from running where it is (a busy loop beside a
// server of nice 19) only wastes its share watching, and, seen running,
// never shows a client that a bit of its was lost: a gap is a sign there
// too.

namespace {

void sign_at(t_watch_state *s, long long now)
{
	if (now - s->sign_ns < k_spin_signs_ms * k_ns_per_ms)
		s->rest_until = now + k_spin_rest_ms * k_ns_per_ms;
	s->sign_ns = now;
}

} // namespace

e_watch watch_begin(t_watch_state *s, const t_watch_sample *in)
{
	if (k_spin_us <= 0 || !in->serving || in->following)
		return WATCH_SLEEPS;
	if (in->now_ns < s->rest_until)
		return WATCH_RESTS;
	s->look_ns = in->now_ns;
	s->until_ns = in->now_ns + k_spin_us * k_ns_per_us;
	return WATCH_ON;
}

bool watch_on(t_watch_state *s, const t_watch_sample *in)
{
	long long last = s->look_ns;

	s->look_ns = in->now_ns;
	bool crowded = in->now_ns - last > k_spin_preempted_us * k_ns_per_us;
	if (in->now_ns >= s->until_ns && !in->apart)
		crowded = crowded || in->serving;
	if (crowded) {
		sign_at(s, in->now_ns);
		return false;
	}
	return in->now_ns < s->until_ns;
}
