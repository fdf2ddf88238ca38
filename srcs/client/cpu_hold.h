#ifndef CPU_HOLD_H
#define CPU_HOLD_H

// The CPU the client sends from (cpu_hold.cpp; cpu_hold_none.cpp where
// the system gives no CPU affinity): prepared before the turn, held
// before the first bit, and looked at again while acknowledgements come.
// ahead_spun_ms: when the client just ahead ended its message spinning,
// or 0.
void prepare_cpu_hold();
void hold_cpu(long long now, long long ahead_spun_ms);
void check_cpu(long long now);
// Whether the client spins for its answers, beside a server that
// watches on another CPU, rather than sleeping for them.
bool spinning();

#endif
