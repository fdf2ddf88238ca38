/*
 * Text gathers in the buffer through line_put_char, which drops what does not fit; writing empties
 * the line for reuse.
 */
#include "report_line.h"

#include "exits.h"
#include "libzn.h"

#include <unistd.h>

namespace {

// zn_putnbr_buf's most: a sign and 19 digits.
constexpr size_t k_number_max = 20;

} // namespace

void line_put_char(t_line *line, char c)
{
	// Text stops at 1023 of the 1024 bytes, so line_end can add its newline without a check.
	if (line->len < sizeof line->text - 1)
		line->text[line->len++] = c;
}

void line_put(t_line *line, const char *s)
{
	for (; *s; s++)
		line_put_char(line, *s);
}

void line_put_number(t_line *line, long n)
{
	char digits[k_number_max];
	char *end = zn_putnbr_buf(n, digits);

	for (char *at = digits; at < end; at++)
		line_put_char(line, *at);
}

void line_write(t_line *line)
{
	ssize_t written = write(2, line->text, line->len);
	(void)written; // nowhere to report a failure to report
	line->len = 0;
}

int line_end(t_line *line)
{
	line->text[line->len++] = '\n';
	line_write(line);
	return k_exit_failure;
}
