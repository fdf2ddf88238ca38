#ifndef BOUNDS_H
#define BOUNDS_H

// Every time bound of both programs, in one place. The shipped programs
// use these values; the test build compiles copies of the programs with
// shorter ones, by defining the ZN_* macros.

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

// Client: how long it waits for its turn and the first acknowledgement
// together; a busy server may be serving somebody else's long message.
constexpr long k_first_ack_ms = ZN_FIRST_ACK_MS;
// Client: how long it waits for each later acknowledgement.
constexpr long k_bit_ack_ms = ZN_BIT_ACK_MS;
// Client: how often, once acknowledgements stop coming, it looks whether
// the server still exists.
constexpr long k_alive_check_ms = ZN_ALIVE_CHECK_MS;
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
// Server: how long main keeps watching for the next signal before it
// goes to sleep. A signal that finds the process running is delivered
// sooner than one that has to wake it.
#ifndef ZN_SPIN_US
#define ZN_SPIN_US 300
#endif
constexpr long k_spin_us = ZN_SPIN_US;
// Server: when the processors are all taken, watching only takes time
// from the client. Two signs tell main so: a gap of k_spin_preempted_us
// between two looks at the clock (another process had its processor for
// a time slice; shorter gaps are interrupts, or a virtual machine's
// host), or a watch that runs out in the middle of a message (a live
// client answers within microseconds unless it is kept from running).
// One sign alone may be chance; when a second comes within
// k_spin_signs_ms, main sleeps after every signal for k_spin_rest_ms.
constexpr long k_spin_preempted_us = 500;
constexpr long k_spin_signs_ms = 50;
constexpr long k_spin_rest_ms = 100;

#endif
