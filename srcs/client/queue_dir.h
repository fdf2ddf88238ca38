#ifndef QUEUE_DIR_H
#define QUEUE_DIR_H

#include "turn.h"

// The directory where the clients of one user meet (queue_dir.cpp): its
// descriptor, or -1 with turn->why_none (it cannot be trusted, and the
// client goes without a turn) or a turn error (it cannot see the queue).
int open_queue_dir(t_turn *turn);

#endif
