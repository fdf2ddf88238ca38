#ifndef TICK_H
#define TICK_H

// The timer of the server's watch, which sends it its tick signal: a
// POSIX timer where the system has them (tick_timer.cpp), the process's
// interval timer otherwise (tick_interval.cpp), which nothing else in the
// server uses. create_tick once at start, then arm_tick for a tick
// first_ms later, and every every_ms after that unless it is 0.
bool create_tick();
bool arm_tick(long first_ms, long every_ms);

#endif
