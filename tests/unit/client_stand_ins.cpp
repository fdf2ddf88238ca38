/*
 * Ties the queue's calls to one shared g_world, so a test steers time and which servers have ended
 * by setting its fields. Among these functions only let_signals_in moves the clock, and none of
 * them sleeps.
 */
#include "client_stand_ins.h"

#include "alarm.h"
#include "bounds.h"
#include "client.h"
#include "client_signals.h"
#include "clock.h"
#include "interrupt.h"
#include "process.h"
#include "progress.h"
#include "queue_dir.h"
#include "quiet.h"
#include "server_process.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

t_queue_world g_world;
t_client g_client;

void set_alarm(long every_ms)
{
	(void)every_ms;
}

long long now_ms()
{
	return g_world.now_ms;
}

// The alarm comes at once: the blocking call is not made, and the wait
// ends as the alarm would end it.
void let_signals_in()
{
	// Clock and count move before the hook runs, so at the first wait of a fresh g_world the hook
	// already reads waits as 1.
	g_world.now_ms += k_alive_check_ms;
	g_world.waits++;
	if (g_world.each_wait)
		g_world.each_wait();
}

bool interrupt_noted()
{
	return true;
}

void shut_signals_out()
{
}

int caught_interrupt()
{
	return 0;
}

void end_if_interrupt(int sig, const t_turn *turn)
{
	(void)sig;
	(void)turn;
}

int open_queue_dir(char *dir, size_t size, const char **why_none)
{
	*why_none = nullptr;
	// open reads the path back from dir, so the copy comes first; the caller gets the descriptor,
	// or -1 with errno set.
	snprintf(dir, size, "%s", g_world.dir.c_str());
	return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

e_quiet wait_for_quiet(const t_quiet_turn *q, long long deadline_ms, char *unread, size_t size)
{
	(void)q;
	(void)deadline_ms;
	// A size of 0 leaves no room even for the terminator.
	if (size > 0)
		unread[0] = 0;
	g_world.began = true;
	return QUIET_READY;
}

void progress_start(t_progress *p, long long now)
{
	(void)p;
	(void)now;
}

void progress_wait(t_progress *p, long long now, const char *what)
{
	(void)p;
	(void)now;
	(void)what;
}

void progress_end()
{
}

bool server_gone()
{
	return false;
}

bool process_gone(const t_process *p)
{
	// Only the PID is compared, so each_wait can end a server midway by inserting its PID.
	return g_world.ended.count(p->pid) != 0;
}
