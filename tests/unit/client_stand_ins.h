#ifndef CLIENT_STAND_INS_H
#define CLIENT_STAND_INS_H

// Stand-ins, at link time, for what the client's queue asks of the rest
// of the client and of the system (client_stand_ins.cpp): the clock, the
// server it queues for, its alarm and its progress line. The tickets
// themselves are real files in a directory of the test's own. A wait for
// another client's lock never blocks: the alarm ends it at once, the
// clock moves on by the alarm's period, and the test's hook runs, where
// it plays the other clients.

#include <functional>
#include <set>
#include <string>
#include <sys/types.h>

struct s_queue_world {
	std::string dir;                 // the queue directory
	pid_t server = 4242;             // the server queued for
	long long now_ms = 1000000;      // the monotonic clock
	int waits = 0;                   // waits the alarm has ended so far
	std::function<void()> each_wait; // what the other clients do at each
	std::set<pid_t> ended;           // servers that have ended
	bool began = false;              // the turn went on to the wait for a quiet server
};
typedef struct s_queue_world t_queue_world;

extern t_queue_world g_world;

#endif
