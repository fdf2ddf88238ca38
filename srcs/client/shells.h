#ifndef SHELLS_H
#define SHELLS_H

#include <cstddef>
#include <sys/types.h>

// Room for a shell's name, and for what else a name read may be cut to.
constexpr size_t k_shell_name_max = 32;

// Whether a process runs a shell, as /proc shows it (shells.cpp): the
// shell's name, put in name, or null. Without /proc (shells_none.cpp)
// none can be told.
const char *shell_of(pid_t shown, char *name, size_t size);

#endif
