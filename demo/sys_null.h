// sys_null.h -- the headless clock and keyboard (library sys_null): a clock that moves only when
// told or slept on (sys_sleep_ms moves it forward at once, without waiting) and a queue of key
// codes, for tests and offline runs. Main thread only.
#pragma once

#include <stdint.h>

// Puts the clock at 0, empties the key queue and forgets the sleeps.
void sys_null_reset(void);

// Sets the clock to t_ms; sys_ticks_ms returns it from now on.
void sys_null_set_ticks(uint32_t t_ms);

// Moves the clock forward by dt_ms (wrapping in 32 bits).
void sys_null_advance(uint32_t dt_ms);

// Appends one key code (0..255) to the queue. Returns 1, or 0 when the code is out of range or
// the queue (256 codes) is full.
int sys_null_push_key(int code);

// Appends the two codes of a key that sends a sequence (lead 0 or 224, then the scan code).
// Returns 1, or 0 (nothing queued) when both do not fit.
int sys_null_push_key_pair(int lead, int scan);

// Milliseconds asked of sys_sleep_ms since the reset, and how many calls asked for them.
uint64_t sys_null_slept_ms(void);
int sys_null_sleeps(void);

// Calls fn(user) at every later clock reading, before the reading is taken (null: none), so a
// test can act at a moment of the frame loop; sys_null_reset removes it.
void sys_null_on_ticks(void (*fn)(void *user), void *user);
