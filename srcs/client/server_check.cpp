#include "server_check.h"

#include "ancestors.h"
#include "client.h"
#include "proc_status.h"
#include "protocol.h"
#include "report.h"
#include "shells.h"
#include "turn.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

// Before its first bit, the client looks at the process it was given,
// once it holds a pidfd of it: a shell, or a process that started this
// client, is no server (a wrong PID, $$ say); a process that may not
// signal this client back could never answer, one that ignores the bit
// signals would lose them all, and one that takes their default action
// would be ended by the first of them. Each is refused at once, with
// nothing sent. Where /proc cannot tell, and without /proc, the bits
// tell.

namespace {

// The capability that lets a process signal any other (kill(2)).
constexpr int k_cap_kill = 5;

// The rules of kill(2) for a signal from the server to us: its real or
// effective user ID is our real or saved set-user-ID, or it holds
// CAP_KILL. A field that cannot be read tells nothing.
bool may_answer(const t_status *st, unsigned long long *server_uid)
{
	unsigned long long real = 0;
	unsigned long long effective = 0;
	unsigned long long caps = 0;
	uid_t our_real = 0;
	uid_t our_effective = 0;
	uid_t our_saved = 0;

	if (!status_field(st, "Uid", 0, 10, &real) || !status_field(st, "Uid", 1, 10, &effective))
		return true;
	*server_uid = effective;
	getresuid(&our_real, &our_effective, &our_saved);
	if (real == our_real || real == our_saved || effective == our_real ||
	    effective == our_saved)
		return true;
	return !status_field(st, "CapEff", 0, 16, &caps) || (caps & (1ULL << k_cap_kill)) != 0;
}

// A bit signal that the process ignores, and so loses, or 0.
int signal_it_ignores(const t_status *st)
{
	static const int bits[] = {k_sig_one, k_sig_zero};

	for (int sig : bits)
		if (status_has_signal(st, "SigIgn", sig) && !status_has_signal(st, "SigBlk", sig))
			return sig;
	return 0;
}

// Whether the status shows sig taking its default action, which for
// each signal sent here ends the process: neither blocked, caught nor
// ignored. A field that cannot be read tells nothing.
bool takes_default(const t_status *st, int sig)
{
	static const char *const fields[] = {"SigBlk", "SigIgn", "SigCgt"};

	for (const char *field : fields) {
		unsigned long long mask = 0;
		if (!status_field(st, field, 0, 16, &mask) || (mask & (1ULL << (sig - 1))) != 0)
			return false;
	}
	return true;
}

// A server of this build keeps its signals blocked, but waits for them in
// sigwaitinfo(2), where the status shows them unblocked: what a status
// said holds only for a process that sleeps elsewhere or is stopped, and
// that the status, read again, still shows so.
bool confirmed(pid_t pid, t_status *st, int sig)
{
	return masks_are_its_own(pid) && read_status(pid, st) == 0 && takes_default(st, sig);
}

// The bit signals in the order the message first sends them: its first
// bit's, then the other. Only the empty message sends one kind alone: the
// terminator is all 0 bits, and any other character, of seven bits, has
// a 1.
int signals_in_order(const char *msg, int order[2])
{
	order[0] = signal_for(msg[0], k_mask_top);
	order[1] = order[0] == k_sig_one ? k_sig_zero : k_sig_one;
	return msg[0] ? 2 : 1;
}

// No server of any build starts its own clients: the process that
// started this client, or one that started that one (a shell given its
// own PID as $$ by mistake, where the client runs in a subshell or under
// xargs), is no server, whatever /proc shows of its signals. PID 1 is
// let be: it adopts the orphans of its PID namespace, and may be a server
// that is that namespace's first process. Without /proc (shown 0) only
// the parent can be told.
bool is_ancestor(pid_t pid, pid_t shown)
{
	return pid > 1 && (pid == getppid() || proc_ancestor(shown));
}

// The first signal the message sends that would end the process, or 0.
int signal_that_ends_it(pid_t pid, t_status *st, const char *msg)
{
	int order[2];
	int n = signals_in_order(msg, order);

	for (int i = 0; i < n; i++)
		if (takes_default(st, order[i]))
			return confirmed(pid, st, order[i]) ? order[i] : 0;
	return 0;
}

} // namespace

int check_server(int open_errno, const char *msg)
{
	pid_t pid = g_client.srv_pid;

	if (open_errno == ESRCH)
		return report_turn(TURN_SERVER_GONE, pid, nullptr);
	if (open_errno != 0)
		return report_cannot_watch(pid, open_errno);
	t_status st;
	int err = read_status(server_proc_pid(), &st);
	if (err == ENOSYS)
		return is_ancestor(pid, 0) ? report_ancestor(pid) : 0;
	// The status read may be that of a process that took the PID after
	// the server ended: the pidfd tells.
	if (err == ENOENT || err == ESRCH || server_gone())
		return report_turn(TURN_SERVER_GONE, pid, nullptr);
	if (err != 0)
		return report_cannot_read(st.path, err);
	char shell[k_shell_name_max];
	if (shell_of(server_proc_pid(), shell, sizeof shell))
		return report_shell(pid, shell);
	if (is_ancestor(pid, server_proc_pid()))
		return report_ancestor(pid);
	unsigned long long server_uid = 0;
	if (!may_answer(&st, &server_uid))
		return report_cannot_answer(pid, static_cast<long>(server_uid),
		                            static_cast<long>(getuid()));
	int ignored = signal_it_ignores(&st);
	if (ignored != 0)
		return report_not_a_server(pid, ignored);
	int ends = signal_that_ends_it(server_proc_pid(), &st, msg);
	if (ends != 0)
		return report_would_end(pid, ends);
	return 0;
}
