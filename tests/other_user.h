#ifndef OTHER_USER_H
#define OTHER_USER_H

// Running a program as another user, with setpriv. Such a program is a
// copy, in a directory of the test's own that every user can reach: the
// build tree may lie under a directory closed to other users (a clone in
// /root, mode 0700, say). Its clients are copies of client_env_tmp, whose
// temporary root lies there too, open to every user as /tmp is, and
// which leaves nothing in the real /tmp. And the temporary root of the
// build tree that the clients of the tests that run as root use
// (k_shared_tmp, open to every user as /tmp is).

#include "e2e.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// The copies of the programs under the test's directory dir, and the
// temporary root of their clients.
inline std::string shared_dir(const std::string &dir)
{
	return dir + "/shared";
}

inline std::string shared_copy(const std::string &dir, const std::string &program)
{
	return shared_dir(dir) + "/" + program.substr(program.rfind('/') + 1);
}

inline std::string shared_tmp(const std::string &dir)
{
	return shared_dir(dir) + "/tmp";
}

// Copies the programs (and shims) into the test's directory dir, which it
// opens for other users to pass through, and makes the temporary root
// there: "", or what failed.
inline std::string share_programs(const std::string &dir, const std::vector<std::string> &programs)
{
	std::string shared = shared_dir(dir);
	std::string tmp = shared_tmp(dir);
	if (chmod(dir.c_str(), 0711) != 0 || mkdir(shared.c_str(), 0755) != 0 ||
	    mkdir(tmp.c_str(), 0700) != 0 || chmod(tmp.c_str(), 01777) != 0)
		return "cannot make " + tmp;
	for (const std::string &program : programs) {
		std::string copy = shared_copy(dir, program);
		std::string text = read_file(program);
		FILE *f = fopen(copy.c_str(), "wb");
		bool written =
		        f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
		if (f && fclose(f) != 0)
			written = false;
		if (text.empty() || !written || chmod(copy.c_str(), 0755) != 0)
			return "cannot copy " + program + " to " + shared;
	}
	return "";
}

// Why this test cannot run the programs as user uid here, or "" once
// their copies are made under dir and the user may run each and make its
// lock directory in their temporary root. It needs root and setpriv, and
// no directory above dir closed to that user.
inline std::string why_not_as_user(unsigned uid, const std::string &dir,
                                   const std::vector<std::string> &programs)
{
	if (geteuid() != 0)
		return "needs root, to run the programs as a second user";
	std::string id = std::to_string(uid);
	std::string as = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
	if (system((as + "true >/dev/null 2>&1").c_str()) != 0)
		return "setpriv cannot run a program as user " + id + " here";
	std::string failed = share_programs(dir, programs);
	if (!failed.empty())
		return failed;
	std::string check = as + "sh -c 'for f; do test -r \"$f\" && test -x \"$f\" || exit 1; " +
	                    "done; test -w \"$0\" && test -x \"$0\"' '" + shared_tmp(dir) + "'";
	for (const std::string &program : programs)
		check += " '" + shared_copy(dir, program) + "'";
	if (system((check + " >/dev/null 2>&1").c_str()) != 0)
		return "user " + id + " cannot reach " + shared_dir(dir) +
		       ", since a directory above it is closed to other users";
	return "";
}

#endif
