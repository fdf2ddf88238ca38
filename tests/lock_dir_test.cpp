// Where the client keeps its tickets, with a client built to look under
// a root in the build tree (k_lock_root) instead of /tmp: its directory
// there, made a link, another user's, or of a wrong mode, and a run
// directory of the user's (such as /run/user/<uid>, made at login) that
// appears while clients queue. These tests share the root and run one at
// a time.

#include "e2e.h"
#include "other_user.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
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
		(void)(system(("rm -rf '" + std::string(k_lock_root) + "'").c_str()) != 0);
		ASSERT_EQ(mkdir(k_lock_root, 0755), 0);
		ASSERT_EQ(mkdir(run_root.c_str(), 0755), 0);
		ASSERT_EQ(mkdir(tmp_root.c_str(), 0755), 0);
	}

	std::string ticket(const t_child &server, int number)
	{
		return tmp_dir + "/" + pid_of(server) + "." + std::to_string(number);
	}

	// Whether this machine can make a tmpfs for a client in a mount
	// namespace of its own: as root, with unshare.
	static bool mounts_tmpfs()
	{
		return geteuid() == 0 && system("unshare --mount true 2>/dev/null") == 0;
	}

	// The client, in a mount namespace of its own, which goes with it,
	// where commands first make its lock directory's file system; with
	// list, the shell lists that directory once the client has ended.
	std::vector<std::string> in_own_mounts(const char *commands,
	                                       const std::vector<std::string> &client,
	                                       bool list = false)
	{
		std::string run =
		        list ? " && { \"$0\" \"$@\"; status=$?; ls -A \"$dir\"; exit $status; }"
		             : " && exec \"$0\" \"$@\"";
		std::vector<std::string> argv = {
		        "/usr/bin/env",
		        "unshare",
		        "--mount",
		        "sh",
		        "-c",
		        "root=" + tmp_root + " dir=" + tmp_dir + " && " + commands + run};
		argv.insert(argv.end(), client.begin(), client.end());
		return argv;
	}

	// The server answers a sender's last bit through its pidfd, and
	// closes it only then: a server stopped in between holds a sender
	// that has ended, which a client without a turn waits for it to let
	// go of. A test that stops the server after a message waits for it.
	bool wait_senders_let_go(const t_child &server)
	{
		return wait_for([&] { return pidfds_of(server.pid) <= 0; }, 10000);
	}
};

// What makes a tmpfs full, without an inode left, or read-only, with the
// lock directory in it ($root and $dir).
const char *const k_full_tmpfs =
        "mount -t tmpfs -o size=4k zn-full \"$root\" && mkdir -m 0700 \"$dir\" && "
        "{ head -c 1048576 /dev/zero >\"$root/fill\" 2>/dev/null; true; }";
const char *const k_tmpfs_without_inodes =
        "mount -t tmpfs -o nr_inodes=2 zn-full \"$root\" && mkdir -m 0700 \"$dir\"";
const char *const k_read_only_tmpfs = "mount -t tmpfs zn-ro \"$root\" && mkdir -m 0700 \"$dir\" && "
                                      "mount -o remount,ro \"$root\"";

} // namespace

// The client makes its directory, and queues there: its ticket appears
// in it while a ticket ahead is held, and goes with the message.
TEST_F(LockDir, MakesItsOwnDirectoryUnderTheTemporaryRoot)
{
	t_child &s = start_server(k_server_fast);
	EXPECT_EQ(run({k_client_lockroot, pid_of(s), "via tmp"}), 0);
	struct stat st;
	ASSERT_EQ(lstat(tmp_dir.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	int held = hold_ticket(tmp_dir, s);
	ASSERT_GE(held, 0);
	t_child &queued = spawn({k_client_lockroot, pid_of(s), "queued"});
	ASSERT_TRUE(wait_for([&] { return access(ticket(s, 2).c_str(), F_OK) == 0; }, 10000))
	        << "the client queued somewhere else";
	EXPECT_EQ(body_of(s), "via tmp"s + '\0');
	give_up_ticket(tmp_dir, s, held);
	ASSERT_TRUE(wait_exit(queued, 10000));
	EXPECT_EQ(exit_code(queued), 0) << err_of(queued);
	EXPECT_EQ(tickets_of(tmp_dir, s), std::vector<std::string>{});
	ASSERT_TRUE(wait_body(s, 15, 5000));
	EXPECT_EQ(body_of(s), "via tmp"s + '\0' + "queued" + '\0');
}

// One place per user, whatever the login state: a client that starts
// once the user's run directory exists (a login) and its session's
// environment names it queues with those that started before, in the
// same directory, and takes its turn after them.
TEST_F(LockDir, ClientsMeetWhetherOrNotTheUserIsLoggedIn)
{
	t_child &s = start_server(k_server_fast);
	int held = hold_ticket(tmp_dir, s);
	ASSERT_GE(held, 0);
	t_child &before = spawn({k_client_lockroot, pid_of(s), "before login"});
	ASSERT_TRUE(wait_for([&] { return access(ticket(s, 2).c_str(), F_OK) == 0; }, 10000));
	std::string own = run_root + "/" + uid;
	ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
	t_spawn session;
	session.env = {"XDG_RUNTIME_DIR=" + own};
	t_child &after = spawn({k_client_lockroot, pid_of(s), "after login"}, session);
	ASSERT_TRUE(wait_for([&] { return access(ticket(s, 3).c_str(), F_OK) == 0; }, 10000))
	        << "the two clients queue in two places";
	EXPECT_EQ(body_of(s), "");
	give_up_ticket(tmp_dir, s, held);
	ASSERT_TRUE(wait_exit(before, 10000));
	ASSERT_TRUE(wait_exit(after, 10000));
	EXPECT_EQ(exit_code(before), 0) << err_of(before);
	EXPECT_EQ(exit_code(after), 0) << err_of(after);
	EXPECT_EQ(body_of(s), "before login"s + '\0' + "after login" + '\0');
	EXPECT_EQ(rmdir(own.c_str()), 0) << "a client left something in the run directory";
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
	// Every mode the ticket is seen with, from the moment it has a name:
	// it must be made 0600, never given that mode afterwards.
	std::set<unsigned> modes;
	auto made = [&] {
		struct stat st;
		if (lstat(ticket(s, 2).c_str(), &st) != 0)
			return false;
		modes.insert(st.st_mode & 07777);
		return true;
	};
	ASSERT_TRUE(wait_for(made, 10000));
	EXPECT_EQ(modes, std::set<unsigned>{0600u});
	struct stat st;
	ASSERT_EQ(lstat(tmp_dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	t_child &second = spawn({k_client_lockroot, pid_of(s), "second"});
	ASSERT_TRUE(wait_for([&] { return tickets_of(tmp_dir, s).size() == 3; }, 10000));
	give_up_ticket(tmp_dir, s, held);
	ASSERT_TRUE(wait_exit(first, 10000));
	ASSERT_TRUE(wait_exit(second, 10000));
	EXPECT_EQ(exit_code(first), 0) << err_of(first);
	EXPECT_EQ(exit_code(second), 0) << err_of(second);
	EXPECT_EQ(body_of(s), "first"s + '\0' + "second" + '\0');
}

// A directory of the user's without its owner's read bit (modes 0000 to
// 0300, or one a client made under umask 0777) cannot be opened by a
// user who is not root: it is given 0700 before it is opened, and the
// client takes its turn there. The programs run as user 65534 when the
// test runs as root, whom no mode keeps out, from copies with their lock
// directory in the test's own directory. The server is stopped until
// the client's first bit is there, so that the client's ticket shows it
// took a turn rather than going without one.
TEST_F(LockDir, ADirectoryClosedToItsOwnerIsOpenedAgain)
{
	unsigned owner = geteuid() == 0 ? 65534 : geteuid();
	const std::vector<std::string> programs = {k_server_fast, k_client_env_tmp};
	if (owner == geteuid()) {
		std::string failed = share_programs(dir, programs);
		ASSERT_EQ(failed, "");
	} else {
		std::string why = why_not_as_user(owner, dir, programs);
		if (!why.empty())
			SKIP_ON_THIS_MACHINE(why);
	}
	auto as_owner = [&](std::vector<std::string> argv) {
		argv[0] = shared_copy(dir, argv[0]);
		return owner == geteuid() ? argv : as_user(owner, argv);
	};
	std::string lock = shared_tmp(dir) + "/zn-" + std::to_string(owner);
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	const struct {
		const char *name;
		int mode;  // the directory's, or -1: the client makes it
		int umask; // the client's
	} cases[] = {
	        {"mode 0000", 0000, 022},
	        {"mode 0100", 0100, 022},
	        {"mode 0200", 0200, 022},
	        {"mode 0300", 0300, 022},
	        {"made under umask 0777", -1, 0777},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.mode >= 0) {
			ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
			ASSERT_EQ(chown(lock.c_str(), owner, owner), 0);
			ASSERT_EQ(chmod(lock.c_str(), static_cast<mode_t>(c.mode)), 0);
		}
		std::vector<std::string> server = as_owner({k_server_fast});
		t_child &s =
		        start_server(server[0].c_str(),
		                     std::vector<std::string>(server.begin() + 1, server.end()));
		kill_child(s, SIGSTOP);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
		t_spawn opts;
		opts.umask_bits = c.umask;
		opts.env = {env_tmp(shared_tmp(dir))};
		t_child &cl = spawn(as_owner({k_client_env_tmp, pid_of(s), c.name}), opts);
		ASSERT_TRUE(wait_for(
		        [&] { return wait_exit(cl, 0) || (pending_signals(s.pid) & bits) != 0; },
		        10000));
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{pid_of(s) + ".1"})
		        << "it took no turn";
		struct stat st;
		ASSERT_EQ(lstat(lock.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0700u);
		kill_child(s, SIGCONT);
		ASSERT_TRUE(wait_exit(cl, 10000));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		ASSERT_TRUE(wait_body(s, strlen(c.name) + 1, 5000));
		EXPECT_EQ(body_of(s), c.name + "\0"s);
		EXPECT_EQ(rmdir(lock.c_str()), 0) << "it left a ticket";
	}
}

// In a place it cannot trust, the client goes on without a lock and
// succeeds; when it fails, its line says why it had none. The place is
// made a link, a file, another user's directory, or one that another
// client keeps locked: the directory's lock is held only while a ticket
// is made, so a client stopped right then keeps the others out for the
// pass bound (1 s here) only, and they go on without a turn.
TEST_F(LockDir, APlaceItCannotTrustIsNeverUsed)
{
	std::string elsewhere = tmp_root + "/elsewhere";
	int locked = -1;
	const struct {
		const char *name;
		bool needs_root;
		std::function<void()> make;
		const char *why;
		std::function<void()> check;
	} cases[] = {
	        {"link", false,
	         [&] {
		         ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
		         ASSERT_EQ(symlink(elsewhere.c_str(), tmp_dir.c_str()), 0);
	         },
	         "is a symbolic link",
	         [&] {
		         EXPECT_EQ(rmdir(elsewhere.c_str()), 0) << "it used the link";
		         EXPECT_EQ(unlink(tmp_dir.c_str()), 0);
	         }},
	        {"file", false,
	         [&] {
		         int fd = open(tmp_dir.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
		         ASSERT_GE(fd, 0);
		         close(fd);
	         },
	         "is not a directory",
	         [&] {
		         EXPECT_EQ(unlink(tmp_dir.c_str()), 0);
	         }},
	        {"another user's", true,
	         [&] {
		         ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
		         ASSERT_EQ(chown(tmp_dir.c_str(), 65534, 65534), 0);
	         },
	         "belongs to another user",
	         [&] {
		         EXPECT_EQ(rmdir(tmp_dir.c_str()), 0)
		                 << "it left something in the directory";
	         }},
	        {"kept locked", false,
	         [&] {
		         ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
		         locked = open(tmp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		         ASSERT_GE(locked, 0);
		         ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);
	         },
	         "stays locked by another client",
	         [&] {
		         close(locked);
		         EXPECT_EQ(rmdir(tmp_dir.c_str()), 0);
	         }},
	};
	bool skipped = false;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.needs_root && geteuid() != 0) {
			skipped = true;
			continue;
		}
		c.make();
		t_child &s = start_server(k_server_fast);
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client_lockroot, pid_of(s), "without a lock"}, 15000, &cl), 0)
		        << err_of(*cl);
		EXPECT_EQ(err_of(*cl), "");
		EXPECT_EQ(body_of(s), "without a lock"s + '\0');
		ASSERT_TRUE(wait_senders_let_go(s));
		kill_child(s, SIGSTOP);
		EXPECT_EQ(run({k_client_lockroot, pid_of(s), "x"}, 15000, &cl), 1);
		EXPECT_EQ(err_of(*cl),
		          "client: server " + pid_of(s) +
		                  " did not answer within 3 s (busy with another "
		                  "sender, or not a server) (0 of 1 bytes, 0 of 14 bits "
		                  "acknowledged); it took no turn: " +
		                  tmp_dir + " " + c.why + "\n");
		kill_child(s, SIGCONT);
		c.check();
	}
	if (skipped)
		SKIP_ON_THIS_MACHINE("needs root for its case of another user's directory; the "
		                     "other cases ran");
}

// A file system with no room for a ticket (no space, no inode, no quota
// left) or that takes no writes keeps no queue: the client goes on
// without a turn, as in a place it cannot trust, and succeeds; when it
// fails, its line says why it had none. Either way it leaves no ticket:
// on a full tmpfs the ticket is made and only its write fails. The
// errors of the ticket's open come from a shim; as root, from the file
// systems themselves: a tmpfs of the client's own mount namespace, full,
// without an inode left, or read-only with the directory in it already.
TEST_F(LockDir, NoRoomForATicketMeansNoTurn)
{
	const struct {
		const char *name;
		int shim_errno;    // the error of the ticket's open, from the shim; or 0
		const char *mount; // commands that make the file system, as root; or null
		int err;           // what the line names
	} cases[] = {
	        {"no space", ENOSPC, nullptr, ENOSPC},
	        {"no quota", EDQUOT, nullptr, EDQUOT},
	        {"read-only", EROFS, nullptr, EROFS},
	        {"a full tmpfs", 0, k_full_tmpfs, ENOSPC},
	        {"a tmpfs without an inode left", 0, k_tmpfs_without_inodes, ENOSPC},
	        {"a read-only tmpfs", 0, k_read_only_tmpfs, EROFS},
	};
	bool can_mount = mounts_tmpfs();
	std::string skipped;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.mount && !can_mount) {
			skipped += std::string(skipped.empty() ? " " : ", ") + c.name;
			continue;
		}
		t_child &s = start_server(k_server_fast);
		std::string line =
		        "client: server " + pid_of(s) +
		        " did not answer within 3 s (busy with another sender, or not a "
		        "server) (0 of 1 bytes, 0 of 14 bits acknowledged); it took no turn: "
		        "cannot make its ticket " +
		        tmp_dir + "/" + pid_of(s) + ".1: " + strerror(c.err) + "\n";
		t_spawn opts;
		std::vector<std::string> client = {k_client_lockroot, pid_of(s)};
		if (c.shim_errno) {
			opts.env = preload(k_fail_open_shim);
			opts.env.push_back("ZN_FAIL_OPEN=" + pid_of(s) + ".1");
			opts.env.push_back("ZN_FAIL_OPEN_ERRNO=" + std::to_string(c.shim_errno));
		} else {
			// What the client left in its directory is listed there, on
			// standard output, once it has ended.
			client = in_own_mounts(c.mount, client, true);
		}
		for (bool stopped : {false, true}) {
			if (stopped) {
				ASSERT_TRUE(wait_senders_let_go(s));
				kill_child(s, SIGSTOP);
			}
			std::vector<std::string> argv = client;
			argv.push_back(stopped ? "x" : "without a ticket");
			t_child &cl = spawn(argv, opts);
			ASSERT_TRUE(wait_exit(cl, 15000));
			EXPECT_EQ(exit_code(cl), stopped ? 1 : 0);
			EXPECT_EQ(err_of(cl), stopped ? line : "");
			if (c.shim_errno) {
				EXPECT_EQ(tickets_of(tmp_dir, s), std::vector<std::string>{});
			} else {
				EXPECT_EQ(out_of(cl), "") << "left in its directory";
			}
		}
		kill_child(s, SIGCONT);
		EXPECT_EQ(body_of(s), "without a ticket"s + '\0');
	}
	if (!skipped.empty())
		SKIP_ON_THIS_MACHINE("needs root and a mount namespace, to fill or freeze a tmpfs; "
		                     "cases not run:" +
		                     skipped);
}

// A client kept out by the directory's lock (another client, stopped just
// as it took its ticket, holds it) ends at once on an interrupt, and has
// sent nothing: past the pass bound it would have gone on without a turn
// and sent its first bit to the server, stopped here.
TEST_F(LockDir, AnInterruptEndsTheWaitForTheDirectorysLock)
{
	ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
	int locked = open(tmp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(locked, 0);
	ASSERT_EQ(flock(locked, LOCK_EX | LOCK_NB), 0);
	t_child &s = start_server(k_server_fast);
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
	t_child &c = spawn({k_client_lockroot, pid_of(s), "x"});
	ASSERT_TRUE(wait_for([&] { return blocked_locking(c.pid); }, 10000));
	kill(c.pid, SIGINT);
	ASSERT_TRUE(wait_exit(c, 10000));
	EXPECT_EQ(exit_code(c), 128 + SIGINT) << err_of(c);
	EXPECT_EQ(err_of(c).rfind("client: interrupted", 0), 0u) << err_of(c);
	EXPECT_EQ(pending_signals(s.pid) & (signal_bit(SIGUSR1) | signal_bit(SIGUSR2)), 0u)
	        << "it went on without a turn";
	kill_child(s);
	close(locked);
	EXPECT_EQ(rmdir(tmp_dir.c_str()), 0) << "it left a ticket";
}

// A process that is no server, but blocks the bit signals and holds a
// pidfd of a child that has ended (fixtures/bystander.cpp), asleep in
// sigtimedwait or computing, given to a client by mistake: every way that
// leads a client to ask a server to look at its senders leaves it alive,
// and it takes no signal. Those ways: no turn (the lock directory a
// file, another user's, on a full or read-only tmpfs), or a ticket ahead
// that a killed client left with this client's PID. The client waits for
// it to let go of the child, which it never does, and says so; without
// /proc it cannot tell, and its first bit, blocked, is the one signal
// the bystander may take.
TEST_F(LockDir, NoWayToTheLookEndsABystander)
{
	const struct {
		const char *name;
		bool needs_root;
		const char *mount; // commands that make the file system, as root; or null
		std::function<void()> make;
		bool own_pid; // a ticket ahead holds the client's PID
	} cases[] = {
	        {"a file", false, nullptr,
	         [&] {
		         int fd = open(tmp_dir.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
		         ASSERT_GE(fd, 0);
		         close(fd);
	         },
	         false},
	        {"another user's", true, nullptr,
	         [&] {
		         ASSERT_EQ(mkdir(tmp_dir.c_str(), 0700), 0);
		         ASSERT_EQ(chown(tmp_dir.c_str(), 65534, 65534), 0);
	         },
	         false},
	        {"a full tmpfs", true, k_full_tmpfs, [] {}, false},
	        {"a read-only tmpfs", true, k_read_only_tmpfs, [] {}, false},
	        {"a ticket ahead with its own PID", false, nullptr, [] {}, true},
	};
	bool can_mount = mounts_tmpfs();
	std::string skipped;
	for (const auto &c : cases) {
		if ((c.needs_root && geteuid() != 0) || (c.mount && !can_mount)) {
			skipped += std::string(skipped.empty() ? " " : ", ") + c.name;
			continue;
		}
		for (bool computes : {false, true}) {
			SCOPED_TRACE(std::string(c.name) + (computes ? ", computing" : ", asleep"));
			(void)(system(("rm -rf '" + tmp_dir + "'").c_str()) != 0);
			c.make();
			std::vector<std::string> argv = {k_bystander};
			if (computes)
				argv.push_back("--computes");
			t_child &b = spawn(argv);
			ASSERT_TRUE(wait_output(
			        b, [](const std::string &o) { return o == "ready\n"; }, 5000));
			std::string pid = std::to_string(b.pid);
			std::vector<std::string> client = {k_client_lockroot, pid, "x"};
			if (c.mount)
				client = in_own_mounts(c.mount, client);
			if (c.own_pid)
				client.insert(
				        client.begin(),
				        {"/bin/sh", "-c", "kill -STOP $$; exec \"$0\" \"$@\""});
			t_child &cl = spawn(client);
			if (c.own_pid) {
				ASSERT_TRUE(wait_for([&] { return is_stopped(cl.pid); }, 5000));
				ASSERT_TRUE(leave_ticket(tmp_dir, b.pid, cl.pid));
				kill_child(cl, SIGCONT);
			}
			ASSERT_TRUE(wait_exit(cl, 15000));
			EXPECT_EQ(exit_code(cl), 1);
#ifndef ZN_PORTABLE_BUILD
			EXPECT_EQ(out_of(b), "ready\n") << "it took a signal";
			std::string line =
			        "client: server " + pid +
			        " did not let go of a process that has ended within 3 s "
			        "(stopped, or not a server); this client may have its PID, so "
			        "nothing sent\n";
			EXPECT_EQ(err_of(cl), line);
#else
			EXPECT_TRUE(out_of(b) == "ready\n" || out_of(b) == "ready\nSIGUSR1\n")
			        << out_of(b);
#endif
			EXPECT_FALSE(wait_exit(b, 0))
			        << "the bystander ended, with status " << b.status;
			kill_child(b);
		}
	}
	(void)(system(("rm -rf '" + tmp_dir + "'").c_str()) != 0);
	if (!skipped.empty())
		SKIP_ON_THIS_MACHINE(
		        "needs root, and a mount namespace for a tmpfs; cases not run:" + skipped);
}
