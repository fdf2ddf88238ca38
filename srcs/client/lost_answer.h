#ifndef LOST_ANSWER_H
#define LOST_ANSWER_H

#include <sys/types.h>

// Whether the last bit, or the server's answer to it, is lost to another
// process's signal (protocol.h; lost_answer.cpp). acks (the answers taken
// so far) and resent (the times the bit went again) name the send of the
// bit.
bool answer_lost(pid_t server, long acks, int resent);
// Whether a signal sig waits at the server, not yet taken; false where
// /proc cannot tell.
bool kind_pending(pid_t server, int sig);

#endif
