#ifndef HOW_FAR_H
#define HOW_FAR_H

// How far the message got (how_far.cpp): the bytes the server has
// written, each byte whose last bit was acknowledged, of the message's
// bytes; and the bits acknowledged, of all its bits, the terminator's
// included. It counts the message's bytes each time.
struct s_how_far {
	long bytes_done;
	long bytes;
	long bits_done;
	long bits;
};
typedef struct s_how_far t_how_far;

t_how_far how_far();

#endif
