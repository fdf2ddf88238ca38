// What the client trusts, and what it refuses before its first bit: a
// server whose PID another process takes in the middle of a message, a
// view of the queue that an error cuts short, a server that may not
// signal the client back, and a process that is no server. And the
// server as PID 1 of a PID namespace, where the kernel gives SIGINT,
// SIGTERM and SIGHUP no default action, and anywhere else, where they
// end it.

#include "e2e.h"
#include "other_user.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

class ClientTrust : public E2E {};

// The line of a client that had no turn for want of descriptors.
bool names_the_shortage(const std::string &err)
{
	return err.rfind("client: ", 0) == 0 && err.find('\n') == err.size() - 1 &&
	       err.find("Too many open files") != std::string::npos;
}

// Whether the process catches both bit signals, as its status shows.
bool catches_bits(pid_t pid)
{
	std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
	size_t at = status.find("\nSigCgt:\t");
	unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	return at != std::string::npos &&
	       (std::stoull(status.substr(at + 9, 16), nullptr, 16) & bits) == bits;
}

// The first child of a process, from /proc, or -1.
pid_t first_child(pid_t pid)
{
	std::string id = std::to_string(pid);
	std::string kids = read_file("/proc/" + id + "/task/" + id + "/children");
	return kids.empty() ? -1 : static_cast<pid_t>(std::stol(kids));
}

} // namespace

// A shell given as the server by mistake is refused with nothing sent,
// and lives on, wherever it runs: an interactive shell catches SIGUSR1
// only to end itself with it, and a shell that runs a script is still
// running as its client starts. The shell that started the client reads
// commands from a file; another terminal's shell, at its prompt or
// running a server in the foreground, from a FIFO the test holds open;
// and $$ reaches a client that is not the shell's child (a subshell,
// xargs, a command substitution), of bash and of sh. Each shell and
// what it started is ended by its PID.
TEST_F(ClientTrust, AShellIsNoServer)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot see what a process runs");
#endif
	if (system("script --version >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("script is missing (util-linux)");
	auto refused = [](const std::string &said, pid_t shell) {
		std::string line = "client: process " + std::to_string(shell) +
		                   " is not a server: it is a shell (";
		size_t at = said.find(line);
		return at != std::string::npos &&
		       said.find("); nothing sent\n", at) != std::string::npos;
	};
	std::string commands = dir + "/commands";
	{
		FILE *f = fopen(commands.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fprintf(f, "\"%s\" $$ Hi; echo \"rc=$?\"; exit\n", k_client_fast);
		fclose(f);
	}
	const std::string interactive =
	        "exec script -qfec 'exec bash --norc --noprofile -i' /dev/null";
	const struct {
		const char *shell;
		std::vector<std::string> argv;
	} own[] = {
	        {"interactive, on a terminal",
	         {"/bin/sh", "-c", interactive + " <\"$0\"", commands}},
	        {"running a script", {"/bin/bash", "--norc", commands}},
	};
	for (const auto &row : own) {
		SCOPED_TRACE(row.shell);
		t_child &sh = spawn(row.argv);
		ASSERT_TRUE(wait_exit(sh, 15000));
		std::string said = out_of(sh) + err_of(sh);
		EXPECT_NE(said.find("rc=1"), std::string::npos) << "the shell died: " << said;
		EXPECT_NE(said.find("is not a server: it is a shell (bash); nothing sent"),
		          std::string::npos)
		        << said;
	}
	for (bool runs_server : {false, true}) {
		SCOPED_TRACE(runs_server ? "another terminal's, running a server"
		                         : "another terminal's, at its prompt");
		std::string fifo = dir + "/typed" + (runs_server ? "-server" : "");
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		t_child &term = spawn({"/bin/sh", "-c", interactive + " <\"$0\"", fifo});
		int typed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
		ASSERT_GE(typed, 0);
		pid_t shell = -1;
		ASSERT_TRUE(wait_for([&] { return (shell = first_child(term.pid)) > 0; }, 10000));
		std::string proc = "/proc/" + std::to_string(shell);
		ASSERT_TRUE(wait_for(
		        [&] {
			        std::string where = read_file(proc + "/wchan");
			        return catches_bits(shell) && !where.empty() && where != "0";
		        },
		        10000));
		pid_t server = -1;
		if (runs_server) {
			std::string line = std::string(k_server) + "\n";
			ASSERT_EQ(write(typed, line.data(), line.size()),
			          static_cast<ssize_t>(line.size()));
			ASSERT_TRUE(
			        wait_for([&] { return (server = first_child(shell)) > 0; }, 10000));
			ASSERT_TRUE(wait_output(
			        term,
			        [&](const std::string &o) {
				        return o.find(std::to_string(server) + "\r\n") !=
				               std::string::npos;
			        },
			        10000));
		}
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client_fast, std::to_string(shell), "Hi"}, 15000, &cl), 1);
		EXPECT_TRUE(refused(err_of(*cl), shell)) << err_of(*cl);
		EXPECT_EQ(kill(shell, 0), 0) << "the shell died";
		if (server > 0) {
			EXPECT_EQ(kill(server, 0), 0) << "the server died";
			kill(server, SIGKILL);
		}
		kill(shell, SIGKILL);
		close(typed);
		ASSERT_TRUE(wait_exit(term, 10000));
	}
	const struct {
		const char *how;
		const char *commands; // $0 is the client
		const char *rc;       // what the shell says of the client's exit
	} dollars[] = {
	        {"in a subshell", "( \"$0\" $$ Hi; echo \"rc=$?\" ); echo alive", "rc=1"},
	        {"through xargs", "echo $$ | xargs -I{} \"$0\" {} Hi; echo \"rc=$?\"; echo alive",
	         "rc=123"},
	        {"in a command substitution",
	         "x=$(\"$0\" $$ Hi; echo \"rc=$?\"); echo \"$x\"; echo alive", "rc=1"},
	};
	for (const char *shell : {"/bin/bash", "/bin/sh"})
		for (const auto &row : dollars) {
			SCOPED_TRACE(std::string(shell) + ", " + row.how);
			t_child &sh = spawn({shell, "-c", row.commands, k_client_fast});
			ASSERT_TRUE(wait_exit(sh, 15000));
			EXPECT_EQ(out_of(sh), std::string(row.rc) + "\nalive\n") << err_of(sh);
			EXPECT_TRUE(refused(err_of(sh), sh.pid)) << err_of(sh);
		}
}

// A process that started the client, or started one that did, is no
// server, whatever it does with the bit signals: here one that blocks
// them and takes them in sigwaitinfo, as a server does (the bystander),
// and starts the client itself or through timeout(1). It is refused,
// and takes no bit. Without /proc only the parent can be told.
TEST_F(ClientTrust, AProcessThatStartedTheClientIsNoServer)
{
	const struct {
		const char *name;
		std::vector<std::string> run; // what the bystander starts
		const char *line;             // with N for its PID
		bool needs_proc;
	} rows[] = {
	        {"its parent",
	         {k_client_fast, "%p", "Hi"},
	         "client: process N is not a server: it is this client's parent; nothing sent\n",
	         false},
	        {"the parent of its parent",
	         {"/usr/bin/timeout", "60", k_client_fast, "%p", "Hi"},
	         "client: process N is not a server: it started this client's parent, or one of "
	         "the processes that did; nothing sent\n",
	         true},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
#ifdef ZN_PORTABLE_BUILD
		if (row.needs_proc)
			continue;
#endif
		std::vector<std::string> argv = {k_bystander, "--run"};
		argv.insert(argv.end(), row.run.begin(), row.run.end());
		t_child *b = nullptr;
		EXPECT_EQ(run(argv, 15000, &b), 1);
		EXPECT_EQ(out_of(*b), "ready\nexited 1\n") << "it took a bit";
		std::string line = row.line;
		line.replace(line.find('N'), 1, std::to_string(b->pid));
		EXPECT_EQ(err_of(*b), line);
	}
}

// As root: the server is PID 1 of its PID namespace, and a client that
// was orphaned inside it is the server's child: it is not refused, and
// delivers. PID 1 adopts every orphan of its namespace.
TEST_F(ClientTrust, AServerThatIsPidOneMayBeTheClientsParent)
{
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	if (system("nsenter --version >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("nsenter is missing (util-linux)");
	t_child &ns = start_server("/usr/bin/env", {"unshare", "--pid", "--fork", "--kill-child",
	                                            "--mount-proc", k_server});
	ASSERT_EQ(pid_of(ns), "1");
	pid_t server = first_child(ns.pid);
	ASSERT_GT(server, 0) << "no server under unshare";
	// The shell that starts the client ends at once; the client waits
	// until the server has adopted it, then starts its message.
	std::string err = dir + "/orphan.err";
	const std::string orphan =
	        "/bin/sh -c 'until [ \"$(cut -d \" \" -f 4 /proc/$$/stat)\" = 1 ]; do sleep 0.01; "
	        "done; exec \"$0\" 1 Hi' \"$0\" 2>\"$1\" &";
	t_child &starter = spawn({"/usr/bin/env", "nsenter", "--target", std::to_string(server),
	                          "--pid", "--mount", "/bin/sh", "-c", orphan, k_client, err});
	ASSERT_TRUE(wait_exit(starter, 10000));
	ASSERT_TRUE(wait_body(ns, 3, 15000)) << read_file(err);
	EXPECT_EQ(body_of(ns), "Hi"s + '\0');
	EXPECT_EQ(read_file(err), "");
	kill_child(ns);
}

// As root: the server runs in a PID namespace with a /proc of its own,
// and the client enters that namespace with nsenter --pid, which keeps
// the /proc of the namespace it came from: there the server's PID names
// another process, a decoy of the test's. The client reads nothing of
// the decoy as the server's: it neither refuses the server for what the
// decoy does with SIGUSR1 (a sleep would die of it), nor takes the decoy,
// an idle server asleep with nothing pending, for a server that lost a
// bit while its own server is stopped within the bound. So also without
// pidfds (fixtures/no_pidfd.cpp, preloaded into both programs), where no
// pidfd says under which PID this /proc shows the server, and the client
// must see for itself that this /proc is not its namespace's.
TEST_F(ClientTrust, AProcOfAnotherPidNamespaceIsNotReadAsTheServers)
{
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	if (system("nsenter --version >/dev/null 2>&1") != 0)
		SKIP_ON_THIS_MACHINE("nsenter is missing (util-linux)");
	const struct {
		const char *decoy;
		bool stop; // the server is stopped mid-message for a while
		bool pidfds;
	} rows[] = {{"a sleep", false, true},
	            {"an idle server", true, true},
	            {"a sleep, without pidfds", false, false},
	            {"an idle server, without pidfds", true, false}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.decoy);
		t_child &decoy = row.stop ? start_server() : spawn({"/bin/sleep", "600"});
		// LeakSanitizer reads the client's threads under its own PID,
		// which this /proc gives to another process.
		t_spawn programs;
		programs.env = preload(row.pidfds ? nullptr : k_no_pidfd_shim, ":detect_leaks=0");
		// The server gets the decoy's PID in its namespace.
		const std::string at_decoy_pid =
		        "echo $(($0 - 1)) >/proc/sys/kernel/ns_last_pid || exit 1; \"$1\" & wait";
		t_child &ns = spawn({"/usr/bin/env", "unshare", "--pid", "--fork", "--kill-child",
		                     "--mount-proc", "sh", "-c", at_decoy_pid,
		                     std::to_string(decoy.pid), k_server},
		                    programs);
		ASSERT_TRUE(wait_output(
		        ns,
		        [](const std::string &out) { return out.find('\n') != std::string::npos; },
		        10000));
		ASSERT_EQ(pid_of(ns), std::to_string(decoy.pid))
		        << "the namespace gave another PID";
		pid_t shell = first_child(ns.pid);
		pid_t server = shell > 0 ? first_child(shell) : -1;
		ASSERT_GT(server, 0);
		std::string msg = seven_bit_text(row.stop ? 20000 : 50, 7);
		std::string queue = dir + "/queue" + std::to_string(&row - rows);
		ASSERT_EQ(mkdir(queue.c_str(), 0700), 0);
		t_spawn opts = programs;
		opts.env.push_back(env_tmp(queue));
		t_child &cl = spawn({"/usr/bin/env", "nsenter", "--target", std::to_string(shell),
		                     "--pid", k_client_env_tmp, pid_of(ns), msg},
		                    opts);
		if (row.stop) {
			ASSERT_TRUE(wait_body(ns, 100, 10000));
			ASSERT_EQ(kill(server, SIGSTOP), 0);
			// The client's ticket shows each look it takes at its
			// bounds; two after the stop and it has passed the look at
			// a lost bit, which comes a quarter of a second after the
			// last answer.
			std::string ticket = lock_dir(queue) + "/" + pid_of(ns) + ".1";
			for (int looks = 0; looks < 3; looks++) {
				long long was = ticket_time(ticket);
				ASSERT_TRUE(wait_for(
				        [&] {
					        return ticket_time(ticket) != was ||
					               wait_exit(cl, 0);
				        },
				        10000));
			}
			ASSERT_EQ(kill(server, SIGCONT), 0);
		}
		ASSERT_TRUE(wait_advancing(
		        [&] { return wait_exit(cl, 0); },
		        [&] { return static_cast<long long>(body_of(ns).size()); }, k_stall_ms));
		EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
		ASSERT_TRUE(wait_body(ns, msg.size() + 1, 10000)) << err_of(cl);
		EXPECT_EQ(body_of(ns), msg + '\0');
		EXPECT_FALSE(wait_exit(decoy, 0)) << "the decoy was signalled";
		kill_child(ns);
		kill_child(decoy);
	}
}

// As root, in a PID namespace: a client is stopped mid-message, its server
// is killed, and the PID goes to a new server or to a process that is no
// server (fixtures/restart_server.sh). Continued, the client's next bit
// fails: the new server writes nothing of the old message, the other
// process survives, and the client says its server is gone.
TEST_F(ClientTrust, ABitNeverReachesTheProcessThatTookTheServersPid)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without pidfds the client knows its server by PID alone, and its next "
	                   "bit goes to whichever process holds that PID");
#endif
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	// Its clients queue in the build tree, not in the real /tmp.
	ASSERT_TRUE(shared_tmp_ready());
	for (const char *c : {"server", "bystander"}) {
		SCOPED_TRACE(c);
		std::string at = dir + "/" + c;
		ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
		t_child &ns = spawn({"/usr/bin/env", "unshare", "--pid", "--fork", "--kill-child",
		                     "--mount-proc", "sh", k_restart_server, c, k_server,
		                     k_client_shared_tmp, at});
		ASSERT_TRUE(wait_exit(ns, 60000)) << err_of(ns);
		EXPECT_EQ(read_file(at + "/note"), "");
		EXPECT_EQ(read_file(at + "/code"), "1\n");
		std::string err = read_file(at + "/err");
		EXPECT_NE(err.find("client: server 2 is gone ("), std::string::npos) << err;
		if (std::string(c) == "server") {
			EXPECT_EQ(read_file(at + "/out"), "2\nfresh"s + '\0');
		}
	}
}

// Any error that keeps the client from seeing the whole queue leaves it
// without a turn: with too few descriptors to hold the server's pidfd,
// open the directory, list it, make its ticket, open the ticket ahead
// or read the server's pending signals, it says so in one line and
// sends nothing, never past the ticket held ahead of it. With enough, it
// queues and delivers in its turn. Each limit is tried alone, so that no
// client waits behind the held ticket longer than its own try. The
// server is stopped meanwhile, so that a bit sent past the queue stays
// pending there for the test to see, however slow the client is.
TEST_F(ClientTrust, AClientThatCannotSeeTheQueueHasNoTurn)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	const unsigned long long bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
	auto limited = [](int limit, std::vector<std::string> argv) {
		argv.insert(argv.begin(),
		            {"/bin/sh", "-c",
		             "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\""});
		return argv;
	};
	// The fewest descriptors with which the client starts at all (the
	// dynamic loader, and the sanitizers, need some of their own). Its
	// turn and first answer it waits for 30 s, well past a loaded
	// machine's slowest try.
	int least = 3;
	while (least < 32 && run(limited(least, {k_client_patient})) != 2)
		least++;
	ASSERT_LT(least, 32) << "the client does not start under any limit";
	std::string want;
	std::vector<int> codes;
	for (int limit = least; limit <= least + 9; limit++) {
		SCOPED_TRACE("limit " + std::to_string(limit));
		int held = hold_ticket(lock, s);
		ASSERT_GE(held, 0);
		kill_child(s, SIGSTOP);
		ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
		std::string message = "limit " + std::to_string(limit);
		t_child &cl = spawn(limited(limit, {k_client_patient, pid_of(s), message}));
		// Gone for want of descriptors; or waiting behind the held
		// ticket, as the time of life in its own ticket shows once it
		// changes; or past it, as a bit pending at the server shows.
		std::string own = lock + "/" + pid_of(s) + ".2";
		long long made = -1;
		auto settled = [&] {
			if (wait_exit(cl, 0) || (pending_signals(s.pid) & bits) != 0)
				return true;
			long long alive = ticket_time(own);
			if (made < 0)
				made = alive;
			return made >= 0 && alive != made;
		};
		ASSERT_TRUE(wait_for(settled, 30000)) << "neither gone, nor waiting in the queue";
		EXPECT_EQ(pending_signals(s.pid) & bits, 0u) << "a bit went past the queue";
		EXPECT_EQ(body_of(s), want) << "a bit went past the queue";
		kill_child(s, SIGCONT);
		give_up_ticket(lock, s, held);
		ASSERT_TRUE(wait_exit(cl, 15000));
		codes.push_back(exit_code(cl));
		if (exit_code(cl) == 0) {
			want += message + '\0';
			ASSERT_TRUE(wait_body(s, want.size(), 10000));
		} else {
			EXPECT_EQ(exit_code(cl), 1);
			EXPECT_TRUE(names_the_shortage(err_of(cl))) << err_of(cl);
		}
		EXPECT_EQ(body_of(s), want);
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{});
	}
	EXPECT_EQ(codes.front(), 1) << "the fewest descriptors were enough";
	EXPECT_EQ(codes.back(), 0) << "the most descriptors were not enough";
}

// An open in the queue that fails for a reason of the client's own (out
// of descriptors, made to fail at just that call) leaves it without a
// turn, and its line names the path it could not open; it never goes on
// past the ticket held ahead of it. A ticket ahead that is closed to it
// is no live client's, and is passed.
TEST_F(ClientTrust, AnOpenThatFailsInTheQueueLeavesNoTurn)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	std::string ahead = pid_of(s) + ".1";
	std::string no_turn = "client: no turn at server " + pid_of(s) + ", nothing sent: ";
	const struct {
		const char *name;
		std::string fails; // the last component of the path whose open fails
		int err;
		std::string line; // or "" when it is served
	} cases[] = {
	        {"the lock directory", lock.substr(lock.rfind('/') + 1), EMFILE,
	         no_turn + "cannot open " + lock + ": Too many open files\n"},
	        {"the ticket ahead", ahead, EMFILE,
	         no_turn + "cannot open the ticket " + lock + "/" + ahead +
	                 ": Too many open files\n"},
	        {"the ticket ahead, closed to it", ahead, EACCES, ""},
	};
	std::string want;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int held = hold_ticket(lock, s);
		ASSERT_GE(held, 0);
		t_spawn opts;
		opts.env = preload(k_fail_open_shim);
		opts.env.push_back("ZN_FAIL_OPEN=" + c.fails);
		opts.env.push_back("ZN_FAIL_OPEN_ERRNO=" + std::to_string(c.err));
		// Either way it ends at once: with no turn, or served past a
		// ticket it cannot open.
		t_child &cl = spawn({k_client_fast, pid_of(s), c.name}, opts);
		ASSERT_TRUE(wait_exit(cl, 15000));
		if (c.line.empty()) {
			EXPECT_EQ(exit_code(cl), 0) << err_of(cl);
			EXPECT_EQ(err_of(cl), "");
			want += c.name + "\0"s;
			ASSERT_TRUE(wait_body(s, want.size(), 10000));
		} else {
			EXPECT_EQ(exit_code(cl), 1);
			EXPECT_EQ(err_of(cl), c.line);
		}
		EXPECT_EQ(body_of(s), want);
		EXPECT_EQ(tickets_of(lock, s), std::vector<std::string>{ahead});
		give_up_ticket(lock, s, held);
	}
}

// By the rules of kill(2) a server of another user may not signal the
// client back (unless it is root): the client refuses at once, before
// its first bound, and sends nothing. A client of the server's own user
// is served. User 65534 runs copies of the programs.
TEST_F(ClientTrust, RefusesAServerThatCannotAnswerIt)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot see the server's user IDs");
#endif
	std::string why = why_not_as_user(65534, dir, {k_server_fast, k_client_env_tmp});
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	const struct {
		const char *name;
		bool server_is_nobody;
		bool client_is_nobody;
		const char *refusal; // after "client: ", with N for the PID; or served
	} cases[] = {
	        {"root client, nobody's server", true, false,
	         "server N runs as user 65534 and cannot answer user 0; nothing sent\n"},
	        {"nobody's client, root's server", false, true,
	         "cannot signal server N: Operation not permitted\n"},
	        {"nobody's client, nobody's server", true, true, nullptr},
	        {"root client, root's server", false, false, nullptr},
	};
	t_spawn queue;
	queue.env = {env_tmp(shared_tmp(dir))};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> server = {shared_copy(dir, k_server_fast)};
		if (c.server_is_nobody)
			server = as_user(65534, server);
		t_child &s =
		        start_server(server[0].c_str(),
		                     std::vector<std::string>(server.begin() + 1, server.end()));
		std::vector<std::string> client = {shared_copy(dir, k_client_env_tmp), pid_of(s),
		                                   "hello"};
		if (c.client_is_nobody)
			client = as_user(65534, client);
		// The client's first bound is a minute: one that waited for an
		// answer would still be waiting.
		t_child &cl = spawn(client, queue);
		ASSERT_TRUE(wait_exit(cl, 20000)) << "it did not refuse at once";
		ASSERT_EQ(exit_code(cl), c.refusal ? 1 : 0) << err_of(cl);
		if (c.refusal) {
			std::string line = c.refusal;
			line.replace(line.find('N'), 1, pid_of(s));
			EXPECT_EQ(err_of(cl), "client: " + line);
			EXPECT_EQ(body_of(s), "");
		} else {
			ASSERT_TRUE(wait_body(s, 6, 5000));
			EXPECT_EQ(body_of(s), "hello"s + '\0');
		}
	}
}

// A process that ignores either bit signal would lose every bit of that
// kind: refused at once, named by the first such signal, and it lives
// on. One that blocks or catches them may be a server that takes its
// signals with sigwaitinfo, or with handlers: it is sent to, and does not
// answer. One that takes their default action, asleep or stopped, would
// be ended by a bit: refused, named by the first signal of the message
// that would end it, and it lives on. Only where /proc cannot tell, as
// for a process that runs at that moment, the first bit ends it and the
// client says it was no server.
TEST_F(ClientTrust, SaysSoWhenThePidIsNoServers)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot see what a process does with the bit "
	                   "signals, and without pidfds a killed child that is not reaped looks "
	                   "alive");
#endif
	const std::vector<std::string> asleep = {"/bin/sleep", "600"};
	// Neither is a shell, which is refused for what it is.
	const std::vector<std::string> catches = {k_bystander, "--bits", "catch"};
	const std::vector<std::string> runs = {k_bystander, "--bits", "default", "--computes"};
	const struct {
		const char *name;
		std::vector<std::string> argv;
		std::vector<int> ignored;
		std::vector<int> blocked;
		bool stopped;
		const char *msg;  // "Hi" begins with a 1, SIGUSR1; "1" with a 0
		const char *line; // with N for the PID
		int dies_of;      // the signal the process dies of, or 0: it lives on
	} cases[] = {
	        {"ignores both",
	         asleep,
	         {SIGUSR1, SIGUSR2},
	         {},
	         false,
	         "Hi",
	         "client: process N is not a server: it ignores SIGUSR1; nothing sent\n",
	         0},
	        {"ignores SIGUSR1",
	         asleep,
	         {SIGUSR1},
	         {},
	         false,
	         "Hi",
	         "client: process N is not a server: it ignores SIGUSR1; nothing sent\n",
	         0},
	        {"ignores SIGUSR2",
	         asleep,
	         {SIGUSR2},
	         {},
	         false,
	         "Hi",
	         "client: process N is not a server: it ignores SIGUSR2; nothing sent\n",
	         0},
	        {"ignores and blocks both",
	         asleep,
	         {SIGUSR1, SIGUSR2},
	         {SIGUSR1, SIGUSR2},
	         false,
	         "Hi",
	         "client: server N did not answer within 3 s (busy with another sender, or not a "
	         "server) (0 of 2 bytes, 0 of 21 bits acknowledged)\n",
	         0},
	        {"blocks both",
	         asleep,
	         {},
	         {SIGUSR1, SIGUSR2},
	         false,
	         "Hi",
	         "client: server N did not answer within 3 s (busy with another sender, or not a "
	         "server) (0 of 2 bytes, 0 of 21 bits acknowledged)\n",
	         0},
	        {"catches both",
	         catches,
	         {},
	         {},
	         false,
	         "Hi",
	         "client: server N did not answer within 3 s (busy with another sender, or not a "
	         "server) (0 of 2 bytes, 0 of 21 bits acknowledged)\n",
	         0},
	        {"takes the default action",
	         asleep,
	         {},
	         {},
	         false,
	         "Hi",
	         "client: process N is not a server: SIGUSR1 would end it; nothing sent\n",
	         0},
	        {"takes the default action, a message that begins with a 0",
	         asleep,
	         {},
	         {},
	         false,
	         "1",
	         "client: process N is not a server: SIGUSR2 would end it; nothing sent\n",
	         0},
	        {"takes the default action of SIGUSR2 only",
	         asleep,
	         {},
	         {SIGUSR1},
	         false,
	         "Hi",
	         "client: process N is not a server: SIGUSR2 would end it; nothing sent\n",
	         0},
	        {"takes the default action, stopped",
	         asleep,
	         {},
	         {},
	         true,
	         "Hi",
	         "client: process N is not a server: SIGUSR1 would end it; nothing sent\n",
	         0},
	        {"takes the default action, and runs",
	         runs,
	         {},
	         {},
	         false,
	         "Hi",
	         "client: process N ended at the first bit: it was not a server (0 of 2 bytes, 0 "
	         "of 21 bits acknowledged)\n",
	         SIGUSR1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		t_spawn opts;
		opts.ignored = c.ignored;
		opts.blocked = c.blocked;
		t_child &p = spawn(c.argv, opts);
		std::string proc = "/proc/" + std::to_string(p.pid);
		// Started, and settled where it stays: a process still starting
		// runs, and /proc cannot tell what a bit would do to it. The sleep
		// sleeps; the bystander that catches has set its handlers and
		// sleeps.
		auto settled = [&] {
			std::string where = read_file(proc + "/wchan");
			if (read_file(proc + "/cmdline").rfind(c.argv[0], 0) != 0)
				return false;
			if (c.argv == asleep)
				return where.find("nanosleep") != std::string::npos;
			if (c.argv == catches)
				return catches_bits(p.pid) && !where.empty() && where != "0";
			return true;
		};
		ASSERT_TRUE(wait_for(settled, 5000));
		if (c.stopped) {
			kill_child(p, SIGSTOP);
			ASSERT_TRUE(wait_for([&] { return is_stopped(p.pid); }, 5000));
		}
		t_child *cl = nullptr;
		EXPECT_EQ(run({k_client_fast, std::to_string(p.pid), c.msg}, 15000, &cl), 1);
		std::string line = c.line;
		line.replace(line.find('N'), 1, std::to_string(p.pid));
		EXPECT_EQ(err_of(*cl), line);
		if (c.dies_of == 0) {
			EXPECT_FALSE(wait_exit(p, 0)) << "the process died";
			continue;
		}
		ASSERT_TRUE(wait_exit(p, 5000)) << "the process lives on";
		EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == c.dies_of) << p.status;
	}
}

// "Busy" only when other clients were ahead: a stopped server with one
// stray bit pending, and nobody in the queue, is a server that does not
// take its signals.
TEST_F(ClientTrust, ABitLeftPendingWithNobodyAheadIsNoBusyServer)
{
#ifdef ZN_PORTABLE_BUILD
	SKIP_IN_THIS_BUILD("without /proc the client cannot see the server's pending signals");
#endif
	t_child &s = start_server(k_server_fast);
	kill_child(s, SIGSTOP);
	ASSERT_TRUE(wait_for([&] { return is_stopped(s.pid); }, 5000));
	// From a process that ends at once: the server's answer, if any,
	// reaches nobody.
	ASSERT_EQ(run({"/bin/kill", "-USR2", pid_of(s)}), 0);
	ASSERT_FALSE(wait_bits_taken(s.pid, 0));
	t_child *cl = nullptr;
	EXPECT_EQ(run({k_client_fast, pid_of(s), "Hi"}, 10000, &cl), 1);
	EXPECT_EQ(err_of(*cl), "client: server " + pid_of(s) +
	                               " kept a signal pending for 3 s (stopped, or not taking "
	                               "signals); nothing sent\n");
	kill_child(s, SIGCONT);
}

// On a terminal, a client that has waited a second says what for: its
// turn, then (with the server stopped) the server's first answer.
TEST_F(ClientTrust, SaysWhatItWaitsForOnATerminal)
{
	t_child &s = start_server(k_server_fast);
	std::string lock = lock_dir();
	int held = hold_ticket(lock, s);
	ASSERT_GE(held, 0);
	int master = -1;
	// It waits 30 s for its turn and first answer, however slow the
	// machine is to show each line.
	t_child &cl = spawn_on_terminal({k_client_patient, pid_of(s), "Hi"}, &master);
	ASSERT_GE(master, 0);
	std::string shown;
	auto shows = [&](const std::string &text) {
		return wait_for(
		        [&] {
			        read_ready(master, &shown);
			        return shown.find(text) != std::string::npos;
		        },
		        5000);
	};
	EXPECT_TRUE(shows("\rclient: waiting for its turn at server " + pid_of(s) +
	                  ": 1 client ahead\033[K"))
	        << shown;
	kill_child(s, SIGSTOP);
	give_up_ticket(lock, s, held);
	EXPECT_TRUE(shows("\rclient: waiting for server " + pid_of(s) + " to answer\033[K"))
	        << shown;
	kill_child(s, SIGCONT);
	ASSERT_TRUE(wait_exit(cl, 10000));
	EXPECT_EQ(exit_code(cl), 0);
	close(master);
	ASSERT_TRUE(wait_body(s, 3, 5000));
	EXPECT_EQ(body_of(s), "Hi"s + '\0');
}

// The server as PID 1 of its own PID namespace, as in a container: it
// ends on SIGINT, SIGTERM and SIGHUP with the status a shell shows for
// them, 128 + the signal, which unshare passes on.
TEST_F(ClientTrust, AServerThatIsPidOneEndsOnTheSignalsThatEndOthers)
{
	std::string why = why_no_pid_namespace();
	if (!why.empty())
		SKIP_ON_THIS_MACHINE(why);
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		t_child &ns =
		        start_server("/usr/bin/env", {"unshare", "--pid", "--fork", "--kill-child",
		                                      "--mount-proc", k_server});
		ASSERT_EQ(pid_of(ns), "1");
		std::string kids = read_file("/proc/" + std::to_string(ns.pid) + "/task/" +
		                             std::to_string(ns.pid) + "/children");
		pid_t server = atoi(kids.c_str());
		ASSERT_GT(server, 0) << "no server under unshare";
		ASSERT_EQ(kill(server, sig), 0);
		ASSERT_TRUE(wait_exit(ns, 10000)) << "the server did not end";
		EXPECT_EQ(exit_code(ns), 128 + sig);
	}
}

// Anywhere else the server leaves SIGINT, SIGTERM and SIGHUP their
// default action, and dies of them: its wait status, read by its parent,
// says so.
TEST_F(ClientTrust, AServerThatIsNotPidOneDiesOfThoseSignals)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		t_child &s = start_server();
		ASSERT_EQ(kill(s.pid, sig), 0);
		ASSERT_TRUE(wait_exit(s, 10000)) << "the server did not end";
		EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == sig)
		        << (WIFEXITED(s.status) ? "it exited with status " +
		                                          std::to_string(WEXITSTATUS(s.status))
		                                : "it died of another signal");
		EXPECT_EQ(out_of(s), pid_of(s) + "\n");
	}
}
