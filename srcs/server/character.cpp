/*
 * Gathers bits, highest first, into one shared character and writes it out.
 */
#include "output.h"
#include "protocol.h"
#include "server.h"

t_server g_server;

void init_message()
{
	g_server.count_bits = 0;
	g_server.character = 0;
}

e_char record_bit(int bit)
{
	if (bit)
		g_server.character =
		        static_cast<char>(g_server.character | (k_mask_top >> g_server.count_bits));
	g_server.count_bits++;
	if (g_server.count_bits < k_bits_per_char)
		return CHAR_OPEN;
	return g_server.character == k_terminator ? CHAR_END : CHAR_WHOLE;
}

bool send_char()
{
	char c = g_server.character;

	// Cleared before the write, so even a failed one leaves no bits behind.
	init_message();
	return put_byte(c);
}
