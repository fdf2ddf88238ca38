#include "server_check.h"

#include "proc_status.h"
#include "protocol.h"
#include "report.h"
#include "turn.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

// Before its first bit, the client looks at the process it was given,
// once it holds a pidfd of it: a process that may not signal this client
// back could never answer, and one that ignores the bit signals would
// lose them all. Either is refused at once, with nothing sent. Without
// /proc nothing is known, and the bits tell.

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

// A bit signal that the process ignores, and so loses, or 0. (One that
// it neither catches nor blocks may still be a server's: one that waits
// in sigwaitinfo(2) has its bit signals unblocked while it waits. Such a
// process that is no server is ended by the first bit, and the client
// then says so.)
int signal_it_ignores(const t_status *st)
{
	static const int bits[] = {k_sig_one, k_sig_zero};

	for (int sig : bits)
		if (status_has_signal(st, "SigIgn", sig) && !status_has_signal(st, "SigBlk", sig))
			return sig;
	return 0;
}

} // namespace

int check_server(const t_watch *watch)
{
	if (watch->open_errno == ESRCH)
		return report_turn(TURN_SERVER_GONE, watch->proc.pid, nullptr);
	if (watch->open_errno != 0)
		return report_cannot_watch(watch->proc.pid, watch->open_errno);
	t_status st;
	int err = read_status(watch->proc.pid, &st);
	if (err == ENOSYS)
		return 0;
	// The status read may be that of a process that took the PID after
	// the server ended: the pidfd tells.
	if (err == ENOENT || err == ESRCH || server_gone(watch))
		return report_turn(TURN_SERVER_GONE, watch->proc.pid, nullptr);
	if (err != 0)
		return report_cannot_read(st.path, err);
	unsigned long long server_uid = 0;
	if (!may_answer(&st, &server_uid))
		return report_cannot_answer(watch->proc.pid, static_cast<long>(server_uid),
		                            static_cast<long>(getuid()));
	int ignored = signal_it_ignores(&st);
	if (ignored != 0)
		return report_not_a_server(watch->proc.pid, ignored);
	return 0;
}
