#ifndef TMP_ROOT_H
#define TMP_ROOT_H

// The root under which the clients of one user meet (queue_dir.cpp). The
// tests build clients with their root in the build tree (ZN_TMP_DIR), and
// one that takes it from the variable that ZN_TMP_DIR_ENV names, so that
// a test has a queue of its own; the shipped client reads no environment.

#ifdef ZN_ONCE_FOR_ALL_VARIANTS
#error "compiled once for every variant of the programs, so it cannot hold a variant's root"
#endif

#ifndef ZN_TMP_DIR
#define ZN_TMP_DIR "/tmp"
#endif

#endif
