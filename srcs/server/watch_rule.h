#ifndef WATCH_RULE_H
#define WATCH_RULE_H

// How the server waits for its next signal, as a state machine
// (watch_rule.cpp): after each signal it either watches for the next one,
// looking again and again without sleeping for k_spin_us, or sleeps for
// it. Pure: the clock and the waits are server_signals.cpp's. The states,
// the transitions and the numbers behind them are told in
// docs/design.md, "Where they run".

enum e_watch {
	WATCH_SLEEPS, // nobody is served, or the server follows its sender: it sleeps
	WATCH_ON,     // it watches after each signal
	WATCH_RESTS   // two signs of a crowded machine came close: it sleeps for a while
};

// What a watch decides by.
struct s_watch_sample {
	long long now_ns;
	bool serving;   // a sender is served
	bool following; // the server is held to its sender's one CPU
	bool apart;     // the server keeps off its sender's CPU
};
typedef struct s_watch_sample t_watch_sample;

struct s_watch_state {
	long long look_ns;    // the watch's last look
	long long until_ns;   // when the watch under way ends
	long long rest_until; // no watching before this
	long long sign_ns;    // the last sign of a crowded machine
};
typedef struct s_watch_state t_watch_state;

// Which way it waits for the next signal; a watch begins now where it is
// WATCH_ON.
e_watch watch_begin(t_watch_state *s, const t_watch_sample *in);
// Between two looks of a watch: whether to look again, or sleep.
bool watch_on(t_watch_state *s, const t_watch_sample *in);

#endif
