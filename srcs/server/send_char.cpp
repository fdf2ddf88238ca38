#include "libzn.h"
#include "protocol.h"
#include "server.h"

void send_char()
{
	if (g_server.count_bits != k_bits_per_char)
		return;
	zn_putchar(g_server.character);
	g_server.count_bits = 0;
	g_server.character = 0;
}
