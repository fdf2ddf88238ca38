/*
 * Derives the message's progress from the count of acknowledged bits alone.
 */
#include "how_far.h"

#include "client.h"
#include "protocol.h"

#include <cstring>

t_how_far how_far()
{
	long bytes = g_client.text ? static_cast<long>(strlen(g_client.text)) : 0;
	long per_char = static_cast<long>(k_bits_per_char);
	long arrived = g_client.acks / per_char;

	// Capped, since the terminator's bits are acknowledged too.
	return {arrived < bytes ? arrived : bytes, bytes, g_client.acks, (bytes + 1) * per_char};
}
