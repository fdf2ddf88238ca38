#ifndef LIBZN_H
#define LIBZN_H

// Unbuffered output and decimal parsing. Every output routine makes one
// write(2) per byte and keeps no state, so any of them may be called from
// a signal handler. Results of write(2) are not examined.

void zn_putchar(char c);
void zn_putchar_fd(char c, int fd);
void zn_putstr(const char *s);
void zn_putstr_fd(const char *s, int fd);
void zn_putnbr_fd(int n, int fd);
void zn_putnbrendl_fd(int n, int fd);
void zn_putnbrendl(int n);

// The decimal integer at the start of str, as strtol(str, 0, 10) in the
// POSIX locale would give it, cut to its low 32 bits.
int zn_atoi(const char *str);

#endif
