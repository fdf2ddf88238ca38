#include "client.h"
#include "protocol.h"

#include <atomic>
#include <unistd.h>

// text is set last: until it is, the handler ignores every signal. The
// fence keeps the compiler from moving the other stores after it, where
// a signal arriving in between would find the record half filled.
void init_client(int pid, int pidfd, const char *msg)
{
	g_client.mask = k_mask_start;
	g_client.count_char = 0;
	g_client.srv_pid = pid;
	g_client.srv_fd = pidfd;
	g_client.self_pid = getpid();
	g_client.started = 0;
	g_client.acks = 0;
	g_client.kill_errno = 0;
	g_client.done = 0;
	std::atomic_signal_fence(std::memory_order_seq_cst);
	g_client.text = msg;
}
