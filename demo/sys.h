// sys.h -- the system seam of the frame loop: a millisecond clock, a sleep and the keyboard.
// One back end per platform (sys_posix.cpp, sys_win32.cpp; sys_null.cpp for headless runs),
// chosen at link time.
#pragma once

#include <stdint.h>

// Milliseconds of a monotonic clock, wrapping in 32 bits. Time during which the program was
// suspended by the user is left out.
uint32_t sys_ticks_ms(void);

// Sleeps for ms milliseconds of that clock, or less when a quit request comes in (SIGINT,
// SIGTERM, SIGHUP; on a console, closing it); 0 returns at once. Never spins: the frame loop
// paces itself with it. The headless back end does not sleep but moves its clock forward by ms.
void sys_sleep_ms(uint32_t ms);

// At the end of the program, once the console has been given back: when the system asked the
// show to quit (on POSIX SIGINT, SIGTERM, SIGHUP, or the terminal gone away), ends the process
// by that signal, so the shell sees the quit (status 128 + its number: 130 for Ctrl-C).
// Returns when no such request came, and always where a quit is only a key (Windows' Ctrl-C
// and closing the console read as Escape, and the program ends with status 0).
void sys_exit_on_quit_signal(void);

// 1 when a key code is waiting, 0 otherwise. Never waits and consumes nothing.
int sys_key_waiting(void);

// Takes one waiting key code without echo: 27 for Escape; keys that send a sequence
// (cursor and function keys) arrive as two codes, neither of them 27. Returns -1 when nothing
// is waiting.
int sys_key_read(void);
