#ifndef LOST_ANSWER_H
#define LOST_ANSWER_H

#include <sys/types.h>

// Whether the last bit, or the server's answer to it, is lost
// (lost_answer.cpp): another process's signal of the same kind came
// first, and the two merged into one, as signals of one kind do.
bool answer_lost(pid_t server);

#endif
