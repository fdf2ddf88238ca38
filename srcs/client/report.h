#ifndef REPORT_H
#define REPORT_H

#include "turn.h"
#include "wait_for_acks.h"

#include <sys/types.h>

// Failure reports (report.cpp): one line on standard error, and the exit
// status.
int report_cannot_block(int err);
int report_bad_pid(const char *arg);
int report_own_pid(pid_t pid);
int report_high_byte(const char *msg, long index);
int report_cannot_signal(pid_t pid, int err);
int report_cannot_watch(pid_t pid, int err);
int report_cannot_read(const char *path, int err);
int report_cannot_answer(pid_t pid, long server_uid, long our_uid);
int report_not_a_server(pid_t pid, int sig);
int report_would_end(pid_t pid, int sig);
int report_shell(pid_t pid, const char *shell);
// A process that started this client, or started one that did.
int report_ancestor(pid_t pid);
// turn may be null, before there is one.
int report_turn(e_turn got, pid_t pid, const t_turn *turn);
int report_wait(e_wait outcome, pid_t pid, const t_turn *turn, const t_away *away);

#endif
