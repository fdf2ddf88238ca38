/*
 * Answers each query about another process with its fixed value for "cannot be read".
 */
#include "proc_status.h"

#include <cerrno>

// Without /proc nothing of another process can be read.

int read_status(pid_t pid, t_status *st)
{
	(void)pid;
	st->path[0] = 0;
	st->len = 0;
	st->text[0] = 0;
	return ENOSYS;
}

bool read_proc_entry(pid_t pid, const char *entry, char *text, size_t size)
{
	(void)pid;
	(void)entry;
	if (size > 0)
		text[0] = 0;
	return false;
}

bool masks_are_its_own(pid_t pid)
{
	(void)pid;
	return false;
}

bool sleeps_taking_signals(pid_t pid)
{
	(void)pid;
	return false;
}

bool sleeps_elsewhere(pid_t pid)
{
	(void)pid;
	// True, so that answer_lost, whose run-time test needs this false, never reports a loss here.
	return true;
}

int holds_ended_process(pid_t pid)
{
	(void)pid;
	return -1;
}
