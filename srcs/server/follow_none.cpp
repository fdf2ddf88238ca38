#include "follow.h"

// Without a way to hold a CPU the server stays where the scheduler puts
// it, and watches for the next signal instead.

void follow_sender()
{
}

bool following()
{
	return false;
}

bool apart_from_sender()
{
	return false;
}
