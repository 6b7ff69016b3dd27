// tm_term_local.h -- the rest of the terminal session, shared inside the renderer by the terminal
// back end: title and window requests, size, whole-frame writes, signal holds, events, give-back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textmode/tm_term.h"

// Sets the window title; the user's title is pushed first (once) and popped at the end.
// Returns 0 without a terminal.
int tmterm_set_title(const char *title);

// Asks the terminal for a window of columns x rows cells; the size it had is asked back at the
// end. Returns 0 without a terminal.
int tmterm_request_size(int columns, int rows);

// Asks the terminal for full-screen display, undone at the end. Returns 0 without a terminal.
int tmterm_request_fullscreen(void);

// The terminal's size in cells. Returns 0 (and 80 x 50) when it cannot be read.
int tmterm_size(int *columns, int *rows);

// Writes all n bytes to the terminal, across partial writes and interruptions, with the
// session's signals held so nothing else is written in between. Returns 1, or 0 on an error
// (or without a terminal).
int tmterm_write(const void *bytes, size_t n);

// Holds the session's signals (nesting) until the matching release, so that a frame is encoded
// and written as one piece.
void tmterm_hold_signals(void);
void tmterm_release_signals(void);

// Events since the last call: TMTERM_EV_RESIZED (the window changed), TMTERM_EV_RESUMED (back
// from a stop; the screen must be repainted). Clears them.
enum { TMTERM_EV_RESIZED = 1, TMTERM_EV_RESUMED = 2 };
int tmterm_take_events(void);

// Gives the terminal back as it was found: every mode undone, the title popped, the window
// requests undone, text colours reset, termios restored exactly, held standard output written
// out. Safe to call more than once.
void tmterm_give_back(void);
