// Where the client keeps its tickets, with a client built to look under
// a root in the build tree (k_lock_root): the run directory that the
// system makes for a user at login, and the one under the temporary
// directory, made a link, another user's, or of a wrong mode. These
// tests share the root and run one at a time.

#include "e2e.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

class LockDir : public E2E {
      protected:
	std::string run_root = std::string(k_lock_root) + "/run";
	std::string tmp_root = std::string(k_lock_root) + "/tmp";
	std::string uid = std::to_string(geteuid());
	std::string tmp_dir = tmp_root + "/zn-" + uid;

	void SetUp() override
	{
		E2E::SetUp();
		(void)!system(("rm -rf '" + std::string(k_lock_root) + "'").c_str());
		ASSERT_EQ(mkdir(k_lock_root, 0755), 0);
		ASSERT_EQ(mkdir(run_root.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(tmp_root.c_str(), 0755), 0);
	}

	// In a place it cannot trust, the client goes on without a lock
	// and succeeds; when it fails, its line says why it had none.
	void expect_no_lock(const std::string &why)
	{
		t_child &s = start_server(k_server_fast);
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client_lockroot, pid_of(s), "without a lock"}, 15000, &cl), 0)
		        << err_of(*cl);
		EXPECT_EQ(err_of(*cl), "");
		EXPECT_EQ(body_of(s), "without a lock"s + '\0');
		kill_child(s, SIGSTOP);
		EXPECT_EQ(run({k_client_lockroot, pid_of(s), "x"}, 15000, &cl), 1);
		EXPECT_EQ(err_of(*cl), "client: server " + pid_of(s) +
		                               " did not answer within 3 s (busy with another "
		                               "sender, or not a server) (0 of 14 bits "
		                               "acknowledged); it took no turn: " +
		                               tmp_dir + " " + why + "\n");
		kill_child(s, SIGCONT);
	}
};

} // namespace

TEST_F(LockDir, MakesItsOwnDirectoryUnderTheTemporaryRoot)
{
	t_child &s = start_server(k_server_fast);
	EXPECT_EQ(run({k_client_lockroot, pid_of(s), "via tmp"}), 0);
	struct stat st;
	ASSERT_EQ(lstat(tmp_dir.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(lock_dir(run_root, tmp_root), tmp_dir);
}

// The run directory is used only when it is the user's own, mode 0700,
// and no link.
TEST_F(LockDir, UsesTheRunDirectoryOnlyWhenItIsPrivate)
{
	t_child &s = start_server(k_server_fast);
	std::string own = run_root + "/" + uid;
	ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
	EXPECT_EQ(run({k_client_lockroot, pid_of(s), "via run"}), 0);
	struct stat st;
	ASSERT_EQ(lstat((own + "/zn").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_NE(access(tmp_dir.c_str(), F_OK), 0);

	ASSERT_EQ(chmod(own.c_str(), 0755), 0);
	EXPECT_EQ(run({k_client_lockroot, pid_of(s), "via tmp"}), 0);
	EXPECT_EQ(access(tmp_dir.c_str(), F_OK), 0);
	ASSERT_EQ(rmdir(tmp_dir.c_str()), 0);

	ASSERT_EQ(rename(own.c_str(), (run_root + "/elsewhere").c_str()), 0);
	ASSERT_EQ(symlink("elsewhere", own.c_str()), 0);
	ASSERT_EQ(chmod((run_root + "/elsewhere").c_str(), 0700), 0);
	EXPECT_EQ(run({k_client_lockroot, pid_of(s), "past a link"}), 0);
	EXPECT_EQ(access(tmp_dir.c_str(), F_OK), 0);
	EXPECT_EQ(body_of(s), "via run"s + '\0' + "via tmp" + '\0' + "past a link" + '\0');
}

// A directory left with a wrong mode (made under umask 0277, say) is
// given back 0700, and tickets made under such a umask are still open to
// the clients behind them.
TEST_F(LockDir, RepairsAWrongModeAndKeepsTicketsOpenToTheNext)
{
	t_child &s = start_server(k_server_fast);
	int held = hold_ticket(tmp_dir, s);
	ASSERT_GE(held, 0);
	ASSERT_EQ(chmod(tmp_dir.c_str(), 0500), 0);
	t_spawn masked;
	masked.umask_bits = 0277;
	t_child &first = spawn({k_client_lockroot, pid_of(s), "first"}, masked);
	ASSERT_TRUE(wait_for([&] { return tickets_of(tmp_dir, s).size() == 2; }, 10000));
	struct stat st;
	ASSERT_EQ(lstat(tmp_dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	ASSERT_EQ(lstat((tmp_dir + "/" + pid_of(s) + ".2").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	t_child &second = spawn({k_client_lockroot, pid_of(s), "second"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(tmp_dir, s).size() == 3; }, 10000));
	give_up_ticket(tmp_dir, s, held);
	ASSERT_TRUE(wait_exit(first, 10000));
	ASSERT_TRUE(wait_exit(second, 10000));
	EXPECT_EQ(exit_code(first), 0) << err_of(first);
	EXPECT_EQ(exit_code(second), 0) << err_of(second);
	EXPECT_EQ(body_of(s), "first"s + '\0' + "second" + '\0');
}

TEST_F(LockDir, ALinkInItsPlaceIsNeverUsed)
{
	std::string elsewhere = tmp_root + "/elsewhere";
	ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
	ASSERT_EQ(symlink(elsewhere.c_str(), tmp_dir.c_str()), 0);
	expect_no_lock("is a symbolic link");
	EXPECT_EQ(system(("rmdir '" + elsewhere + "'").c_str()), 0) << "it used the link";
}

TEST_F(LockDir, AFileInItsPlaceIsNeverUsed)
{
	int fd = open(tmp_dir.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0);
	close(fd);
	expect_no_lock("is not a directory");
}

TEST_F(LockDir, AnotherUsersDirectoryIsNeverUsed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give the directory to another user";
	ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
	ASSERT_EQ(chown(tmp_dir.c_str(), 65534, 65534), 0);
	expect_no_lock("belongs to another user");
	EXPECT_EQ(rmdir(tmp_dir.c_str()), 0) << "it left something in the directory";
}

// The directory's lock is held only while a ticket is made; a client
// stopped right then keeps the others out for the pass bound (1 s here)
// only, and they go on without a turn.
TEST_F(LockDir, ADirectoryKeptLockedHoldsClientsUpForTheBoundOnly)
{
	ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
	int fd = open(tmp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	expect_no_lock("stays locked by another client");
	close(fd);
}
