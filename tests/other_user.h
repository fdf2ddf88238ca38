#ifndef OTHER_USER_H
#define OTHER_USER_H

// Running a program as another user, with setpriv, and the temporary root
// of the build tree that the clients of such runs use for their lock
// directory (k_shared_tmp, open to every user as /tmp is).

#include "e2e.h"

#include <string>
#include <sys/stat.h>
#include <vector>

inline std::vector<std::string> as_user(unsigned uid, std::vector<std::string> argv)
{
	std::string id = std::to_string(uid);
	argv.insert(argv.begin(), {"/usr/bin/env", "setpriv", "--reuid=" + id, "--regid=" + id,
	                           "--clear-groups"});
	return argv;
}

// Made on first use; true when it is there with the mode of /tmp.
inline bool shared_tmp_ready()
{
	mkdir(k_shared_tmp, 01777);
	struct stat st;
	return chmod(k_shared_tmp, 01777) == 0 && lstat(k_shared_tmp, &st) == 0 &&
	       S_ISDIR(st.st_mode);
}

// A command that exits 0 when user uid may make its lock directory in
// that root: not where the build tree lies under a directory closed to
// other users (a checkout under /root, say).
inline std::vector<std::string> reaches_shared_tmp(unsigned uid)
{
	return as_user(uid, {"/bin/sh", "-c", "test -w \"$0\" && test -x \"$0\"", k_shared_tmp});
}

#endif
