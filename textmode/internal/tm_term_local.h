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

// Asks the terminal for full-screen display, undone at the end, where it is of use: not when the
// terminal already has the size last asked for (tmterm_request_size) or more. Returns 0 without
// a terminal.
int tmterm_request_fullscreen(void);

// The terminal's size in cells. Returns 0 (and 80 x 50) when it cannot be read.
int tmterm_size(int *columns, int *rows);

// The size in pixels of one of the terminal's cells, as the terminal tells it: the window
// size's pixel fields when it fills them in, else its answer to a question. The first call also
// asks the terminal's background colour, which TMTERM_STAGE needs. The questions are asked
// once, waiting at most 150 ms (keys typed meanwhile are lost; the keyboard is left in the
// show's mode). Returns 1, or 0 (and 0 x 0) when the terminal does not say or there is none.
int tmterm_cell_pixels(int *width, int *height);

// Writes n bytes to the terminal behind everything written before, never cut by other output.
// A terminal that does not read never blocks it: what the terminal has not taken after a short
// wait (20 ms) is kept and goes out first at the next write or tmterm_ready. A quit signal
// ends the wait at once. Returns 1 (written or kept), or 0 on an error (or without a terminal).
int tmterm_write(const void *bytes, size_t n);

// For a frame about to be written: gives what is still kept up to the same short wait to get
// through. 1 when nothing is kept any more; 0 when the terminal has still not taken it all (a
// frame written now would only queue behind it: skip it) or without a terminal.
int tmterm_ready(void);

// Drops what the terminal has not taken: what is kept here and what the system still holds
// for it (tcflush). For frames that are no longer wanted, so that what follows gets through
// even when nobody reads; the next bytes written start by cancelling a sequence cut short.
void tmterm_discard(void);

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
// out (once output processing is back, so its lines end as later ones do). Runs once for what
// was taken: a later call, from a signal or the exit hook, touches nothing, and the restoring
// sequence it queued for a terminal that has not read it yet is never dropped.
void tmterm_give_back(void);
