// tm_term_local.h -- the terminal session shared by the terminal back end and the POSIX keyboard:
// the controlling terminal, its modes, the signals, and giving the terminal back on every exit.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The controlling terminal (/dev/tty), opened once for reading and writing; on first use also
// installs the session's signal handlers and exit hook. -1 when the process has none.
int tmterm_fd(void);

// Installs the signal handlers and the exit hook (once), even without a terminal, so that
// SIGINT, SIGTERM and SIGHUP become a quit request. Call from the main thread.
void tmterm_install(void);

// Modes that the show changes; each is undone when the terminal is given back (at the end,
// on every exit path, and while the process is stopped by Ctrl-Z).
enum {
  TMTERM_ALT_SCREEN = 1,   // the alternate screen is shown; standard output is held meanwhile
  TMTERM_CURSOR_HIDDEN = 2,
  TMTERM_WRAP_OFF = 4,     // no wrap at the end of a line
  TMTERM_PASTE = 8,        // bracketed paste, so pasted text can be told from typed keys
  TMTERM_RAW_INPUT = 16,   // keys one at a time, unechoed, reads never wait
  TMTERM_RAW_OUTPUT = 32,  // no output processing (no newline translation)
};

// Turns one of the modes above on or off, sending what that takes. Does nothing without a
// terminal or when the mode already stands.
void tmterm_set_mode(int mode, int on);

// 1 when the mode stands.
int tmterm_mode(int mode);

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

// Takes one pending quit request (SIGINT, SIGTERM or SIGHUP): 1 if there was one.
int tmterm_take_quit(void);

// 1 when a quit request is pending; consumes nothing.
int tmterm_quit_pending(void);

// Milliseconds the process has spent stopped by Ctrl-Z since it started.
uint64_t tmterm_suspended_ms(void);

// Gives the terminal back as it was found: every mode undone, the title popped, the window
// requests undone, text colours reset, termios restored exactly, held standard output written
// out. Safe to call more than once.
void tmterm_give_back(void);
