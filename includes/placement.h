#ifndef PLACEMENT_H
#define PLACEMENT_H

// Where the two programs run and how each waits: the numbers that tune
// the rules, none of which a user sees as a bound. The rules, and what
// chose each number, are told in docs/design.md, "Where they run".

#ifdef ZN_ONCE_FOR_ALL_VARIANTS
#error "compiled once for every variant of the programs, so it cannot hold a variant's numbers"
#endif

#ifndef ZN_SPIN_US
#define ZN_SPIN_US 300
#endif
// 0 builds the pair that always shares one CPU and sleeps (the
// benchmark's _colocated).
#ifndef ZN_PAIR_SPINS
#define ZN_PAIR_SPINS 1
#endif
#ifndef ZN_SPIN_PREEMPTED_US
#define ZN_SPIN_PREEMPTED_US 500
#endif

// Client and server: how often, while a message travels, each looks at
// the CPU it is on.
constexpr long k_cpu_look_ms = 50;
// Client: a CPU on which it and the server, held there together, ran for
// less than this share of the time (percent) is taken by somebody else.
constexpr long k_pair_busy_percent = 75;
// Client: held to a CPU without the server, it lets go of one on which it
// waited to run for this share of the time (percent); alone there, mostly
// asleep, it waits well under 1 %.
constexpr long k_self_crowded_percent = 20;
// Client: held to a CPU with or without the server, it lets go of one on
// which it waited to run for this share of the time (percent): a
// real-time process has it. With the server there it waits about 20 %.
constexpr long k_starved_percent = 75;
// Client: the wait after its first move before it may move again; each
// move doubles it.
constexpr long k_move_gap_first_ms = 4 * k_cpu_look_ms;
// Server: a CPU on which it waited to run for this share of the time
// (percent) is kept busy by its sender or somebody else.
constexpr long k_crowded_percent = 60;
// Server: how long main watches for the next signal before it sleeps;
// the client that spins, how long it looks for each answer.
constexpr long k_spin_us = ZN_SPIN_US;
// Server: a gap this long between two looks at the clock is a sign of a
// crowded machine.
constexpr long k_spin_preempted_us = ZN_SPIN_PREEMPTED_US;
// Server: a second sign within this time makes main rest from watching.
constexpr long k_spin_signs_ms = 50;
// Server: how long main then rests: it sleeps after every signal.
constexpr long k_spin_rest_ms = 100;

// Client and server: whether the pair spins on two CPUs while both are
// free.
constexpr bool k_pair_spins = ZN_PAIR_SPINS;
// Client: the shortest look that tells an idle CPU from a busy one (the
// kernel counts each CPU's time in hundredths of a second).
constexpr long k_idle_window_ms = 20;
// Client: at a turn too early for a look at the idle CPUs, a start that
// waited to run less than this before main (microseconds) found a CPU of
// its own: one that has to share its CPU waits about a time slice of the
// other process first (0.75 to 3 ms, by the number of CPUs).
constexpr long k_start_wait_us = 500;
// Client: a CPU whose busy time, other than the client's own, was less
// than this share of the last look (percent) counts as idle: programs
// that start now and then on a machine take a few milliseconds of it.
constexpr long k_idle_busy_percent = 20;
// Client: how often it looks, while it spins, whether a CPU is wanted;
// the first looks come sooner, so that a spin begun without a look at
// the CPUs (at a turn that came too soon) ends within milliseconds where
// the server found no CPU of its own.
constexpr long k_spin_first_look_ms = 1;
constexpr long k_spin_look_ms = 10;
// Client: a wait to run of this share of the time (percent), the
// client's or the server's, at so many looks in a row, means that
// another process wants its CPU; alone there, a spinning process waits
// well under 1 %.
constexpr long k_spin_wanted_percent = 10;
constexpr int k_spin_wanted_looks = 2;
// Client: the pause after its first fall-back before it may spin again;
// each fall-back doubles it.
constexpr long k_spin_pause_first_ms = 100;
// Server: how often, while it serves, it looks where its sender runs.
constexpr long k_follow_look_ms = k_pair_spins ? 5 : k_cpu_look_ms;

#endif
