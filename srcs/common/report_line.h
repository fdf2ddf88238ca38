#ifndef REPORT_LINE_H
#define REPORT_LINE_H

#include <cstddef>

// A line for standard error, built in a buffer and written with one
// write(2), as err(3) writes its lines, so that the lines of processes
// that share a standard error never mix, not even with those of a
// process that an interrupt ends. A line too long for the buffer is cut
// short, and still ends in its newline.
struct s_line {
	char text[1024];
	size_t len;
};
typedef struct s_line t_line;

// Appends to the line, formatted as printf(3) formats.
void line_printf(t_line *line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes what the line holds as it is (a progress line, redrawn in place).
void line_write(t_line *line);
// Ends the line with its newline and writes it: the failure's exit status.
int line_end(t_line *line);
// A whole line, formatted, ended and written: the failure's exit status.
int fail_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
