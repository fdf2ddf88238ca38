#ifndef SERVER_PROCESS_H
#define SERVER_PROCESS_H

#include "process.h"

struct s_turn;
typedef struct s_turn t_turn;

// The server, as the client knows it from before its first bit to its
// last (server_process.cpp).
struct s_watch {
	t_process proc;
	int open_errno; // why there is no pidfd where there should be one, or 0
};
typedef struct s_watch t_watch;

void watch_server(t_watch *watch, pid_t pid);
// Whether the server has ended, without waiting.
bool server_gone(const t_watch *watch);
// Waits up to wait_ms for the server to end, letting the alarm and the
// interrupts in meanwhile: whether it has ended.
bool server_gone_within(const t_watch *watch, long wait_ms, const t_turn *turn);
void unwatch_server(t_watch *watch);

#endif
