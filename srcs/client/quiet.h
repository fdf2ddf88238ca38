#ifndef QUIET_H
#define QUIET_H

#include "server_process.h"
#include "turn.h"

// Waits until the server has no bit pending, and keeps the ticket alive
// meanwhile (quiet.cpp).
e_turn wait_for_quiet(t_turn *turn, long long deadline_ms);

#endif
