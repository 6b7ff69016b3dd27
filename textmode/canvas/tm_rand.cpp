// tm_rand.cpp -- the program-wide pseudo-random generator.
#include "textmode/internal/tm_local.h"

// Steps one shared 32-bit linear congruential state; putting back a saved state replays the same
// sequence.
static uint32_t rand_state = 1;

int tm_rand(void) {
  rand_state = rand_state * 214013u + 2531011u;
  // Keeps bits 16 to 30, so 0..32767: state 1 steps to 2745024 and gives 41.
  return (int)((rand_state >> 16) & 0x7fff);
}

void tm_rand_reset(void) { rand_state = 1; }

uint32_t tm_rand_state(void) { return rand_state; }

void tm_rand_set_state(uint32_t state) { rand_state = state; }

uint32_t *tm_rand_state_slot(void) { return &rand_state; }
