// sys_posix.h -- the POSIX keyboard's decoder on its own, without a terminal: bytes as a
// terminal sends them in, console key codes out (what sys_key_read returns). For tests.
// Main thread only; it shares its state with sys_key_waiting and sys_key_read.
#pragma once

#include <stdint.h>

// Forgets every byte and key held.
void sys_keys_reset(void);

// Appends up to n bytes to the input held (what fits of its 512 bytes) and decodes what can be
// decided at time now (ms of any monotonic clock; a lone Escape is given once nothing followed
// it for 8 ms, an unfinished sequence dropped after 100 ms). n may be 0, to let time pass.
// Returns the bytes taken.
int sys_keys_feed(const unsigned char *bytes, int n, uint64_t now);

// The next decoded key code (0..255), or -1 when none is waiting.
int sys_keys_next(void);

// Bytes held that are not decided yet.
int sys_keys_pending(void);
