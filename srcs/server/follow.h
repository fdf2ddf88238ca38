#ifndef FOLLOW_H
#define FOLLOW_H

// Where the server runs (follow.cpp; follow_none.cpp where the system
// gives no CPU affinity). follow_sender looks, at most every
// k_follow_look_ms while a sender is served, where that sender runs;
// following says whether the server is held to the sender's one CPU;
// apart_from_sender whether it keeps off that CPU.
void follow_sender();
bool following();
bool apart_from_sender();

#endif
