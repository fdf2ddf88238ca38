#include "shells.h"

#include "proc_status.h"
#include "process.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// A shell given as the server (a typo, $$, the PID of the shell that runs
// the server) would be ended by a bit: an interactive shell catches
// SIGUSR1 and SIGUSR2 only to tidy up and end itself with them, so its
// status cannot save it. Three things in /proc name the program. exe is
// the file the kernel runs, which the process cannot change; a script's
// interpreter shows there, so a script run by a shell is refused too. comm
// and argv[0] the process sets itself, as a login shell's "-bash" does;
// they are read too, as busybox runs every program from one file and
// names its ash only there, and exe is closed to another user's reader.
// A process that names itself a shell is taken at its word: no server
// does.

namespace {

// The shells by the names their programs have, on Debian too: ksh is
// ksh93 there, csh bsd-csh, mksh comes with lksh, and bash with rbash.
const char *const k_shells[] = {"sh",    "bash", "rbash", "dash", "ash",  "zsh", "ksh",
                                "ksh93", "mksh", "lksh",  "fish", "tcsh", "csh", "bsd-csh"};

// Longer than any name in the table, which is all that is looked for.
constexpr size_t k_name_max = 256;

// The last part of a path, without the '-' of a login shell before it
// and the mark of a deleted file after it.
void base_name(const char *path, char *name, size_t size)
{
	const char *slash = strrchr(path, '/');
	const char *base = slash ? slash + 1 : path;

	if (*base == '-')
		base++;
	snprintf(name, size, "%s", base);
	char *deleted = strstr(name, " (deleted)");
	if (deleted)
		*deleted = 0;
}

// Whether the program at path, or of that name, is a shell: its name
// then in name.
bool names_a_shell(const char *path, char *name, size_t size)
{
	base_name(path, name, size);
	for (const char *shell : k_shells)
		if (strcmp(name, shell) == 0)
			return true;
	return false;
}

bool read_exe(pid_t shown, char *text, size_t size)
{
	char path[k_entry_path_max];

	snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(shown));
	ssize_t n = readlink(path, text, size - 1);
	if (n <= 0)
		return false;
	text[n] = 0;
	return true;
}

} // namespace

const char *shell_of(pid_t shown, char *name, size_t size)
{
	char text[k_name_max];

	if (shown <= 0)
		return nullptr;
	if (read_exe(shown, text, sizeof text) && names_a_shell(text, name, size))
		return name;
	if (read_proc_entry(shown, "comm", text, sizeof text) && names_a_shell(text, name, size))
		return name;
	if (read_proc_entry(shown, "cmdline", text, sizeof text) && names_a_shell(text, name, size))
		return name;
	return nullptr;
}
