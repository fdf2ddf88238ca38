#ifndef CPU_RULE_H
#define CPU_RULE_H

#include <sched.h>

// Where the client runs and how it waits for each answer, as a state
// machine (cpu_rule.cpp): cpu_turn decides once, as the turn comes, and
// cpu_look at each look while the message travels, each from the state
// and a sample of the machine, into the next state and the one thing to
// do. Both are pure: the reads of /proc and the affinity calls are the
// caller's (cpu_hold.cpp). The states, the transitions and the numbers
// behind them are told in docs/design.md, "Where they run".

enum e_where {
	WHERE_UNSET,    // before the turn: nothing decided, nothing held
	WHERE_USER_ONE, // the user gave it one CPU: it stays there and sleeps
	WHERE_PROBE,    // would spin, but is on the server's CPU: sleeps until the first answer
	WHERE_SPIN,     // spins on a CPU of its own, holding no single one
	WHERE_HELD,     // held to one CPU, sleeping, with the server or alone
	WHERE_LOOSE     // let go of a crowded CPU, sleeping where the kernel puts it
};

// What to do once a step is taken: nothing; hold cpu alone; hold cpu for
// a moment, which makes the kernel move the client there, and give the
// user's set back at once (a running process stays where it is while its
// CPU is free); or give the user's set back.
enum e_cpu_act { ACT_STAY, ACT_HOLD, ACT_MOVE, ACT_RELEASE };
struct s_cpu_action {
	e_cpu_act act;
	int cpu;
};
typedef struct s_cpu_action t_cpu_action;

// The machine as the client reads it at one look. Each count may be
// missing: counts_ok false when /proc/PID/schedstat of either cannot be
// read, idle_known false when /proc/stat was not read over a window long
// enough to tell (or at all).
struct s_cpu_sample {
	long long now_ms;
	bool new_set;     // the user gave the client a new set since the last look
	int set_count;    // the CPUs of the user's set
	cpu_set_t set;    // and which
	int here;         // the CPU the client runs on
	int server_cpu;   // the one the server last ran on, or -1
	bool server_with; // the server is held to the CPU the client holds
	bool idle_known;
	cpu_set_t idle; // CPUs of the set on which nothing but the client ran
	bool counts_ok;
	long long self_ran_ns; // how long each has run and waited to run so far
	long long self_waited_ns;
	long long server_ran_ns;
	long long server_waited_ns;
	long long start_wait_ns; // how long the client waited to run before main, or -1
	bool behind_parent;      // its parent runs, on another CPU than the client
	bool machine_room;       // as it started, two of the machine's CPUs were free
	long answers;            // the server's answers taken so far
	long long ahead_spun_ms; // the client just ahead ended spinning then, or 0
};
typedef struct s_cpu_sample t_cpu_sample;

struct s_cpu_state {
	e_where where;
	int held;                 // the CPU held, or -1
	int left;                 // the CPU last let go of, or -1
	long long calm_ms;        // no moving away again, nor back to left, before this
	long long gap_ms;         // the wait after the next move, doubled by each move
	long long spin_calm_ms;   // no spinning again before this
	long long spin_pause_ms;  // the pause after the next fall-back, doubled by each
	int wanted_looks;         // spinning: looks in a row at which a CPU was wanted
	int spin_looks;           // spinning: looks since it began to
	long spin_answers;        // spinning: the answers taken when it began
	bool together;            // held: the server was with it at the last look
	long long at_ms;          // the last look whose counts were kept, or 0
	long long ran_ns;         // its counts then: the time both ran, or it alone
	long long self_waited_ns; // the client's wait to run
	long long server_waited_ns;
	long long server_ran_ns; // and the server's run time
	long long next_ms;       // the next look
};
typedef struct s_cpu_state t_cpu_state;

// The state before the turn.
t_cpu_state cpu_start();
// The turn has come.
t_cpu_action cpu_turn(t_cpu_state *s, const t_cpu_sample *in);
// Whether a look is due: at s->next_ms, and, spinning, at the first
// answer since the spin began.
bool cpu_look_due(const t_cpu_state *s, long long now_ms, long answers);
// A look while the message travels.
t_cpu_action cpu_look(t_cpu_state *s, const t_cpu_sample *in);
// The act could not be carried out (the kernel refused the set): the
// client holds nothing and sleeps.
void cpu_act_failed(t_cpu_state *s);

#endif
