#ifndef WAIT_FOR_ACKS_H
#define WAIT_FOR_ACKS_H

#include "server_process.h"
#include "turn.h"

// The transfer (wait_for_acks.cpp): sends the start signal, then takes
// each acknowledgement, on which send_message sends the next bit.
// WAIT_LOST: the last bit or its answer was lost to another process's
// signal (protocol.h).
enum e_wait {
	WAIT_DONE,
	WAIT_KILL_FAILED,
	WAIT_SERVER_GONE,
	WAIT_NO_FIRST_ACK,
	WAIT_NO_ACK,
	WAIT_LOST
};
// What main saw of the client itself meanwhile: the longest time between
// two looks at the clock, which its own timer keeps short while the
// client runs, and whether a SIGCONT came: the client was stopped.
struct s_away {
	long long most_ms;
	bool continued;
};
typedef struct s_away t_away;
e_wait wait_for_acks(const t_turn *turn, long long deadline_ms, t_away *away);

#endif
