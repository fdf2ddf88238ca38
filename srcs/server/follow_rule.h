#ifndef FOLLOW_RULE_H
#define FOLLOW_RULE_H

#include <sched.h>
#include <sys/types.h>

// Where the server runs while it serves, as a state machine
// (follow_rule.cpp): follow_look decides at each look, from the state and
// a sample of the machine, which CPUs the server gives itself. It is
// pure: the reads and the affinity calls are follow.cpp's. The states,
// the transitions and the numbers behind them are told in
// docs/design.md, "Where they run".

enum e_follow {
	FOLLOW_HOME, // on the user's set
	FOLLOW_WITH, // held to the one CPU its sender is held to
	FOLLOW_APART // keeps off the sender's CPU, found crowded while it followed
};

struct s_follow_sample {
	long long now_ns;
	pid_t owner;         // the sender served, or 0
	bool new_set;        // the user gave the server a new set since the last look
	cpu_set_t set;       // the user's set
	int sender_cpu;      // the one CPU the sender is held to, or -1
	long long waited_ns; // how long the server has waited to run so far, or -1
};
typedef struct s_follow_sample t_follow_sample;

struct s_follow_state {
	e_follow where;
	pid_t looked_at;     // the sender of the last look, or 0
	int with;            // the CPU it follows its sender to, or -1
	int shunned;         // a CPU found crowded while following that sender, or -1
	long long next_ns;   // the next look at the same sender
	long long waited_ns; // its wait to run when the count began
	long long waited_at; // and when that was, or 0
};
typedef struct s_follow_state t_follow_state;

t_follow_state follow_start();
// Whether a look is due: a new sender, or the look interval gone by.
bool follow_due(const t_follow_state *s, pid_t owner, long long now_ns);
// The set the server is to hold after this look, in *want.
void follow_look(t_follow_state *s, const t_follow_sample *in, cpu_set_t *want);
// The kernel refused the set: the server stays where it is, on its set.
void follow_refused(t_follow_state *s);

#endif
