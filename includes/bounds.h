#ifndef BOUNDS_H
#define BOUNDS_H

// The bounds a user sees (the README's table of them, and the lines that
// name them). The shipped programs use these values; the test build
// compiles copies of the programs with shorter ones, by defining the ZN_*
// macros. The numbers that tune where the programs run and how they wait
// are in placement.h.

#ifdef ZN_ONCE_FOR_ALL_VARIANTS
#error "compiled once for every variant of the programs, so it cannot hold a variant's bounds"
#endif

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
#ifndef ZN_IGNORED_MAX
#define ZN_IGNORED_MAX 64
#endif

// Client: how long it waits for its turn and the first acknowledgement
// together; a busy server may be serving somebody else's long message.
constexpr long k_first_ack_ms = ZN_FIRST_ACK_MS;
// Client: how long it waits for each later acknowledgement.
constexpr long k_bit_ack_ms = ZN_BIT_ACK_MS;
// Client: how often, once acknowledgements stop coming, it looks whether
// the server still exists.
constexpr long k_alive_check_ms = ZN_ALIVE_CHECK_MS;
// Client: an answer this late makes it look whether the bit or the answer
// was lost, and look again this often until it comes: a live server
// answers within microseconds, and a look is a few system calls.
constexpr long k_lost_look_ms = 10;
// Client: the times a bit lost so at the server may go again.
#ifndef ZN_RESENDS_MAX
#define ZN_RESENDS_MAX 8
#endif
constexpr int k_resends_max = ZN_RESENDS_MAX;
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
// Server: senders remembered while another one is served; one beyond
// these is not acknowledged, and its client gives up in time.
constexpr int k_waiters_max = 64;
// Server: senders that lost the server for silence and still exist,
// remembered so that none is taken back in the middle of its message;
// while all of them exist, a silent sender keeps the server.
constexpr int k_ignored_max = ZN_IGNORED_MAX;
static_assert(k_ignored_max > 0, "a silent sender can be let go");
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

#endif
