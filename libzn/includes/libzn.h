#ifndef LIBZN_H
#define LIBZN_H

#include <cstddef>
#include <sys/types.h>

// Unbuffered output and decimal parsing. Every output routine makes one
// write(2) per byte and keeps no state, so any of them may be called from
// a signal handler. Results of write(2) are not examined, but for
// zn_writechar_fd, which returns what write(2) said.

void zn_putchar(char c);
void zn_putchar_fd(char c, int fd);
void zn_putstr(const char *s);
void zn_putstr_fd(const char *s, int fd);
void zn_putnbr_fd(int n, int fd);
void zn_putnbrendl_fd(int n, int fd);
void zn_putnbrendl(int n);
ssize_t zn_writechar_fd(char c, int fd);
// n in decimal into buf, with no NUL: the end of what it put there, at
// most k_zn_nbr_max bytes on (a sign and the 19 digits of a long).
constexpr size_t k_zn_nbr_max = 20;
char *zn_putnbr_buf(long n, char *buf);

// The decimal integer at the start of str, as strtol(str, 0, 10) in the
// POSIX locale would give it, cut to its low 32 bits.
int zn_atoi(const char *str);
// Read as zn_atoi reads str, but the number as written: true, and the
// number in *out, when it lies within min and max (both within an int).
bool zn_atoi_range(const char *str, long min, long max, int *out);

#endif
