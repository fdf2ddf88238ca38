#ifndef BOUNDS_H
#define BOUNDS_H

// Every time bound of both programs, in one place. The shipped programs
// use these values; the test build compiles copies of the programs with
// shorter ones, by defining the ZN_* macros.

#if !defined(ZN_FIRST_ACK_MS) && !defined(ZN_TICK_MS) && !defined(ZN_SILENCE_MS)
#define ZN_SHIPPED_BOUNDS 1
#endif

#ifndef ZN_FIRST_ACK_MS
#define ZN_FIRST_ACK_MS 60000
#endif
#ifndef ZN_BIT_ACK_MS
#define ZN_BIT_ACK_MS 5000
#endif
#ifndef ZN_ALIVE_CHECK_MS
#define ZN_ALIVE_CHECK_MS 250
#endif
#ifndef ZN_TICK_MS
#define ZN_TICK_MS 1000
#endif
#ifndef ZN_SILENCE_MS
#define ZN_SILENCE_MS 5000
#endif
#ifndef ZN_SPIN_US
#define ZN_SPIN_US 300
#endif
#ifndef ZN_SPIN_PREEMPTED_US
#define ZN_SPIN_PREEMPTED_US 500
#endif

// Client: how long it waits for its turn and the first acknowledgement
// together; a busy server may be serving somebody else's long message.
constexpr long k_first_ack_ms = ZN_FIRST_ACK_MS;
// Client: how long it waits for each later acknowledgement.
constexpr long k_bit_ack_ms = ZN_BIT_ACK_MS;
// Client: how often, once acknowledgements stop coming, it looks whether
// the server still exists.
constexpr long k_alive_check_ms = ZN_ALIVE_CHECK_MS;
// Client: the first pause between two looks at a server that keeps a
// bit pending; each one after it is twice as long, up to
// k_alive_check_ms.
constexpr long k_quiet_first_look_ms = 1;
// Client: when the progress line first shows, and how often it changes.
constexpr long k_progress_after_ms = 1000;
constexpr long k_progress_every_ms = 100;

// Server: the period of its watch over the sender it serves and the
// senders that wait, while there are any.
constexpr long k_tick_ms = ZN_TICK_MS;
// Server: a sender silent this long in the middle of its message has
// stopped or hung, and loses the server.
constexpr long k_silence_ms = ZN_SILENCE_MS;
// Client: while it holds its turn and acknowledgements come, it shows it
// is alive on its ticket this often.
constexpr long k_beat_ms = 250;
// Client: a client ahead in the queue that has shown no sign of life for
// this long (stopped, or starved) is passed. It is the server's silence
// bound: a holder that silent is released by the server within a tick,
// and a first bit that comes before that is only remembered by the
// server and served when it releases the holder.
constexpr long k_pass_after_ms = k_silence_ms;
// Server: a waiting sender that has not been served after this long has
// given up (the client's own bound, and a tick to spare).
constexpr long k_waiter_max_ms = k_first_ack_ms + k_tick_ms;
// A sender silent in the middle of its message is let go at the first
// tick after the silence bound; a client waiting behind it must get
// through before its own first bound runs out, and the README and
// server(1) say it does within 6 s. A test build's bounds are chosen to
// cross bounds, not to fit them together.
#ifdef ZN_SHIPPED_BOUNDS
static_assert(k_silence_ms + k_tick_ms < k_first_ack_ms,
              "a client behind a silent sender gets through before it gives up");
static_assert(k_silence_ms + k_tick_ms <= 6000, "documented: through within 6 s");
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
// Server: a CPU on which it waited to run for this share of the time
// (percent) is kept busy by its sender or somebody else.
constexpr long k_crowded_percent = 60;
// Server: how long after a stray bit signal it follows nobody; strays
// that keep coming double it, up to the longer bound.
constexpr long k_stray_rest_ms = 2000;
constexpr long k_stray_rest_max_ms = 60000;
// Server: how long main watches for the next signal before it sleeps (take_signals.cpp).
constexpr long k_spin_us = ZN_SPIN_US;
// Server: a gap this long between two looks at the clock is a sign of a crowded machine.
constexpr long k_spin_preempted_us = ZN_SPIN_PREEMPTED_US;
// Server: a second sign within this time makes main rest from watching.
constexpr long k_spin_signs_ms = 50;
// Server: how long main then rests: it sleeps after every signal.
constexpr long k_spin_rest_ms = 100;

#endif
