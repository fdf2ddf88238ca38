#ifndef SERVER_H
#define SERVER_H

#include <csignal>
#include <cstdint>

// The character in progress, which character.cpp alone writes. main
// takes each signal itself, from a mask that keeps the server's signals
// blocked for its whole life, and calls the function of that signal. No
// handler runs.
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

// What a bit made of the character in progress: bits are still missing;
// the seventh is in; the seventh is in, and the character is the
// terminator.
enum e_char { CHAR_OPEN, CHAR_WHOLE, CHAR_END };

// The character in progress (character.cpp): init_message starts an empty
// one; record_bit puts bit (1 or 0) in at the place of the next one;
// send_char writes the finished one and starts the next, false if that
// failed.
void init_message();
e_char record_bit(int bit);
bool send_char();

#endif
