/*
 * Starts a character afresh: no bits counted, none set.
 */
#include "server.h"

void init_message()
{
	g_server.count_bits = 0;
	g_server.character = 0;
}
