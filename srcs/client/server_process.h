#ifndef SERVER_PROCESS_H
#define SERVER_PROCESS_H

#include <sys/types.h>

struct s_turn;
typedef struct s_turn t_turn;

// The server, as the client knows it from before its first bit to its
// last (server_process.cpp). watch_server takes the process that has the
// PID g_client.srv_pid, once: 0, or why there is no pidfd of it where
// there should be one. Every bit and every look at it goes to that one
// process.
int watch_server();
// The PID under which /proc shows it (proc_pid.h): 0 when nothing of it
// is to be read there.
pid_t server_proc_pid();
// Sends it sig: 0, or -1 and errno.
int signal_server(int sig);
// Whether the server has ended, without waiting.
bool server_gone();
// Waits up to wait_ms for the server to end, letting the alarm and the
// interrupts in meanwhile: whether it has ended.
bool server_gone_within(long wait_ms, const t_turn *turn);
void unwatch_server();

#endif
