// tm_rand.h -- the program-wide pseudo-random generator, which every part of the program draws
// from (the mesh loader, the scene director, the noise filter and the renderer's random dither).
// Its own header, and its own small library inside the tree (textmode_rand), so that code which
// draws numbers needs nothing else of the renderer.
#pragma once

#include <stdint.h>

// Marks the library's public functions: the only symbols a shared build exports.
#ifndef TM_API
#if defined(__GNUC__) && !defined(_WIN32)
#define TM_API __attribute__((visibility("default")))
#else
#define TM_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// state = state * 214013 + 2531011 (mod 2^32); each result is bits 16..30 of the new state,
// 0..32767. The state is 1 at start and the program never reseeds it, so every run draws the
// same sequence; the order of draws across the program is part of its behaviour.
// Main thread only.

// Next value, 0..32767. Never fails.
TM_API int tm_rand(void);

// Puts the generator back to its starting state (state 1). For tests and offline runs.
TM_API void tm_rand_reset(void);

// The raw 32-bit state, for tests that compare positions in the sequence.
TM_API uint32_t tm_rand_state(void);

#ifdef __cplusplus
}
#endif
