#ifndef USER_CPUS_H
#define USER_CPUS_H

#include <sched.h>

// The CPUs a program may use are the user's: those it was started with,
// or those the user gave it since (taskset on the running program). The
// program may hold itself to fewer for a while, and reads its affinity
// again at each look: an affinity that is not the one it gave itself
// last is the user's new set, and what it held is gone with it
// (user_cpus.cpp).
struct s_user_cpus {
	cpu_set_t own;     // the user's set
	cpu_set_t applied; // the set the program gave itself last; own if none
};
typedef struct s_user_cpus t_user_cpus;

// Reads the affinity again: 1 when it is the user's new set, which is
// then both own and applied; 0 when it is the set the program gave
// itself; -1 when it cannot be read. A first read, into a record that is
// all zero, finds the user's set.
int read_user_cpus(t_user_cpus *cpus);
// Gives the program set: false when the kernel refused it.
bool give_cpus(t_user_cpus *cpus, const cpu_set_t *set);
// Whether the program runs on a set it gave itself, not on the user's.
bool holds_fewer_cpus(const t_user_cpus *cpus);

#endif
