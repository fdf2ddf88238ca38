#ifndef OTHER_USER_H
#define OTHER_USER_H

// Running a program as another user, with setpriv, and the temporary root
// of the build tree that the clients of such runs use for their lock
// directory (ZN_SHARED_TMP, open to every user as /tmp is).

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
	mkdir(ZN_SHARED_TMP, 01777);
	struct stat st;
	return chmod(ZN_SHARED_TMP, 01777) == 0 && lstat(ZN_SHARED_TMP, &st) == 0 &&
	       S_ISDIR(st.st_mode);
}

#endif
