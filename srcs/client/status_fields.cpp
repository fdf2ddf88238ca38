/*
 * Finds a field by name in a status text and parses its numbers; both signal queries read their
 * masks through that one lookup.
 */
#include "proc_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reading the fields of a status, however it was read.

bool status_field(const t_status *st, const char *name, int index, int base,
                  unsigned long long *value)
{
	// A newline, the field's name (six letters at most, here) and its colon.
	char key[16];
	snprintf(key, sizeof key, "\n%s:", name);
	const char *at = strstr(st->text, key);
	if (!at)
		return false;
	const char *p = at + strlen(key);
	for (int i = 0;; i++) {
		char *end = nullptr;
		errno = 0;
		unsigned long long v = strtoull(p, &end, base);
		// No number left, or one too large, fails and leaves *value untouched.
		if (end == p || errno != 0)
			return false;
		if (i == index) {
			*value = v;
			return true;
		}
		p = end;
	}
}

bool status_has_signal(const t_status *st, const char *name, int sig)
{
	unsigned long long mask = 0;

	// Signal 10 is bit 9, mask 0x200; a missing field gives false.
	return status_field(st, name, 0, 16, &mask) && (mask & (1ULL << (sig - 1))) != 0;
}

int status_pending(const t_status *st, const int *sigs, int n)
{
	static const char *const fields[] = {"SigPnd", "ShdPnd"};

	// A signal can wait on the thread or the whole process; an unreadable mask gives -1, not "none
	// pending".
	for (const char *field : fields) {
		unsigned long long mask = 0;
		if (!status_field(st, field, 0, 16, &mask)) {
			errno = EOVERFLOW;
			return -1;
		}
		for (int i = 0; i < n; i++)
			if (mask & (1ULL << (sigs[i] - 1)))
				return 1;
	}
	return 0;
}
