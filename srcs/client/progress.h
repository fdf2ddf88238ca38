#ifndef PROGRESS_H
#define PROGRESS_H

// The progress line on a terminal (progress.cpp).
struct s_progress {
	bool on;
	long long start_ms;
	long long next_ms;
};
typedef struct s_progress t_progress;

void progress_start(t_progress *p, long long now);
// How far the message got (how_far.h), once the first answer has come.
void progress_update(t_progress *p, long long now);
// What it waits for, in place of the count, once it has waited a second.
void progress_wait(t_progress *p, long long now, const char *what);
void progress_end();
// Puts into line what erases the progress line, if one is on the screen,
// for a line to be written in its place.
struct s_line;
typedef struct s_line t_line;
void progress_erase(t_line *line);

#endif
