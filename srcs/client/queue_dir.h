#ifndef QUEUE_DIR_H
#define QUEUE_DIR_H

#include <cstddef>

// Room for the path of the queue directory.
constexpr size_t k_dir_max = 256;

// The directory where the clients of one user meet (queue_dir.cpp): its
// path in dir, of size bytes, and its descriptor; or -1, with *why_none
// (it cannot be trusted, and the client goes without a turn) or, with
// *why_none null, errno (the client cannot see the queue).
int open_queue_dir(char *dir, size_t size, const char **why_none);

#endif
