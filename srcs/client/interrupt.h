#ifndef INTERRUPT_H
#define INTERRUPT_H

struct s_turn;
typedef struct s_turn t_turn;

// SIGINT, SIGTERM and SIGHUP, once main has taken one (interrupt.cpp):
// the client erases its progress line, removes its ticket (turn may be
// null), says how far the message got and exits with 128 + the signal.
[[noreturn]] void interrupted(int sig, const t_turn *turn);
// Ends the client if sig is an interrupt; returns otherwise.
void end_if_interrupt(int sig, const t_turn *turn);

#endif
