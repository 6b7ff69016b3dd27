// textmode.h -- the text-mode renderer: turns a true-colour picture into 80 x 50 coloured
// character cells and shows them on the console. Also home of the program-wide
// pseudo-random generator, which every part of the program draws from.
#pragma once

#include <stdint.h>

// ---- Program-wide pseudo-random generator ------------------------------------------------
// state = state * 214013 + 2531011 (mod 2^32); each result is bits 16..30 of the new state,
// 0..32767. The state is 1 at start and the program never reseeds it, so every run draws the
// same sequence; the order of draws across the program is part of its behaviour.
// Main thread only.

// Next value, 0..32767. Never fails.
int tm_rand(void);

// Puts the generator back to its starting state (state 1). For tests and offline runs.
void tm_rand_reset(void);

// The raw 32-bit state, for tests that compare positions in the sequence.
uint32_t tm_rand_state(void);
