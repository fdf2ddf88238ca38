#include "report_line.h"

#include "exits.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

// The last byte of the buffer is kept for the newline.
__attribute__((format(printf, 2, 0))) void line_vprintf(t_line *line, const char *fmt, va_list ap)
{
	size_t room = sizeof line->text - line->len;
	int n = vsnprintf(line->text + line->len, room, fmt, ap);

	if (n > 0)
		line->len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

} // namespace

// C variadic, as printf is, so that the compiler checks each line's
// format against its arguments (report_line.h).
// NOLINTNEXTLINE(cert-dcl50-cpp)
void line_printf(t_line *line, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	line_vprintf(line, fmt, ap);
	va_end(ap);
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

// NOLINTNEXTLINE(cert-dcl50-cpp)
int fail_line(const char *fmt, ...)
{
	t_line line = {};
	va_list ap;

	va_start(ap, fmt);
	line_vprintf(&line, fmt, ap);
	va_end(ap);
	return line_end(&line);
}
