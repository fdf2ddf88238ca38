#ifndef MASKS_H
#define MASKS_H

// The sender's mask of the bit it sends next. It starts one place above
// the top bit of a character: it is shifted before every bit, and set
// back to k_mask_top when the shift leaves 0.
constexpr int k_mask_start = 128;
constexpr int k_mask_top = 64;

#endif
