#include "bounds.h"
#include "server.h"

#include <ctime>
#include <unistd.h>

namespace {

long long now_ns()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	__asm__ __volatile__("yield");
#endif
}

// Returns once no signal has come for k_spin_us.
void spin_while_busy()
{
	sig_atomic_t seen = g_server.events;
	long long until = now_ns() + k_spin_us * 1000;

	for (;;) {
		for (int i = 0; i < 64 && g_server.events == seen; i++)
			cpu_relax();
		if (g_server.events != seen) {
			seen = g_server.events;
			until = now_ns() + k_spin_us * 1000;
		} else if (now_ns() >= until)
			return;
	}
}

} // namespace

// While signals keep coming, main stays awake and watches events: a
// signal that finds the process running is delivered sooner than one
// that must wake it from pause. Once none has come for k_spin_us, main
// sleeps, so an idle server uses no processor time. The handlers do all
// the work; main only decides how to wait.
void wait_for_signals()
{
	if (k_spin_us > 0)
		spin_while_busy();
	pause();
}
