#ifndef SERVER_H
#define SERVER_H

#include <csignal>
#include <cstdint>

// The character in progress. main alone touches the record: it takes
// each signal itself, from a mask that keeps the server's signals blocked
// for its whole life, and calls the function of that signal. No handler
// runs.
struct s_server {
	uint32_t count_bits; // bits of the current character taken so far
	char character;      // the character being built, from bit 6 down
};
typedef struct s_server t_server;

extern t_server g_server;

// The function of each bit signal, called by main with what the kernel
// said of the signal (server_bits.cpp).
void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);

// The character in progress (character.cpp): init_message starts an empty
// one; send_char writes the finished one (all seven bits in) and starts
// the next, false if that failed.
void init_message();
bool send_char();

#endif
