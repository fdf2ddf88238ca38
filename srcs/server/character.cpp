#include "character.h"

#include "output.h"
#include "protocol.h"
#include "server.h"

// The character in progress: its bits as they come, and its write once
// the seventh has come.

void init_message()
{
	g_server.count_bits = 0;
	g_server.character = 0;
}

void record_bit(int bit)
{
	if (bit)
		g_server.character =
		        static_cast<char>(g_server.character | (k_mask_top >> g_server.count_bits));
	g_server.count_bits++;
}

bool send_char()
{
	char c = g_server.character;

	init_message();
	return put_byte(c);
}
