#ifndef TEMP_PATH_H
#define TEMP_PATH_H

#include <cstdlib>
#include <string>
#include <unistd.h>

// A file of this run's own, under TMPDIR (which scripts/bench points at
// a directory it removes however the run ends), or /tmp.
inline std::string temp_path(const char *name)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." +
	       std::to_string(getpid());
}

#endif
