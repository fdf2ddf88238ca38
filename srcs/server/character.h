#ifndef CHARACTER_H
#define CHARACTER_H

// Puts bit (1 or 0) in the character in progress, at the place of the
// next bit; init_message and send_char are in server.h.
void record_bit(int bit);

#endif
