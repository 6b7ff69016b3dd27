// tm_term.h -- the terminal back end's session, as the rest of a program on a terminal sees it:
// the controlling terminal, its raw keyboard mode, quit requests (SIGINT, SIGTERM, SIGHUP) and
// time spent stopped. The terminal is given back as it was on every exit path. Main thread only:
// the signals are taken there, so every other thread of the program must block SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGTSTP and SIGWINCH (the sound layer's threads do).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textmode/tm_rand.h"  // TM_API

#ifdef __cplusplus
extern "C" {
#endif

// The controlling terminal (/dev/tty), opened once for reading and writing; on first use also
// installs the session's signal handlers and exit hook. -1 when the process has none.
TM_API int tmterm_fd(void);

// Installs the signal handlers and the exit hook (once), even without a terminal, so that
// SIGINT, SIGTERM and SIGHUP become a quit request. Call from the main thread.
TM_API void tmterm_install(void);

// Modes that the show changes; each is undone when the terminal is given back (at the end,
// on every exit path, and while the process is stopped by Ctrl-Z).
enum {
  TMTERM_ALT_SCREEN = 1,  // the alternate screen is shown; standard output is held meanwhile
  TMTERM_CURSOR_HIDDEN = 2,
  TMTERM_WRAP_OFF = 4,     // no wrap at the end of a line
  TMTERM_PASTE = 8,        // bracketed paste, so pasted text can be told from typed keys
  TMTERM_RAW_INPUT = 16,   // keys one at a time, unechoed, reads never wait
  TMTERM_RAW_OUTPUT = 32,  // no output processing (no newline translation)
  TMTERM_STAGE = 64,       // the terminal's own background black (only where the terminal has
                           // told its colour, so that it can be put back)
};

// Turns one of the modes above on or off, sending what that takes. Does nothing without a
// terminal or when the mode already stands.
TM_API void tmterm_set_mode(int mode, int on);

// 1 when the mode stands.
TM_API int tmterm_mode(int mode);

// Takes one pending quit request (SIGINT, SIGTERM or SIGHUP): 1 if there was one.
TM_API int tmterm_take_quit(void);

// 1 when a quit request is pending; consumes nothing.
TM_API int tmterm_quit_pending(void);

// Milliseconds the process has spent stopped by Ctrl-Z since it started.
TM_API uint64_t tmterm_suspended_ms(void);

// The signal of the first quit request (SIGINT, SIGTERM, SIGHUP; SIGHUP too when the terminal
// went away without one), 0 when none came.
TM_API int tmterm_quit_signal(void);

// For the end of a program that a quit request ended: gives the terminal back (when it has
// not been), flushes stdio, and ends the process by the first quit signal with its default
// action, as whoever sent it expects (a shell sees 128 + its number: 130 for Ctrl-C, 143 for
// SIGTERM, 129 for SIGHUP). So the status is the same for one signal as for ten: a second
// request that the program does not answer ends it the same way from the handler. Returns at
// once when no quit request came.
TM_API void tmterm_exit_on_quit_signal(void);

// Alt+Enter: asks the terminal for full screen, or for windowed mode again when full screen was
// asked for last (xterm's window operation 10; most other terminals ignore it). Whatever was
// asked is undone while the process is stopped by Ctrl-Z, done again when it resumes, and
// windowed mode asked back at the end. Returns 0 without a terminal.
TM_API int tmterm_toggle_fullscreen(void);

// Reads up to n bytes that the terminal has sent, without waiting: the bytes read, 0 when none
// wait (or without a terminal). A terminal that has gone away (hung up, or reads failing with
// EIO, as when its session leader ignores SIGHUP) becomes a quit request as SIGHUP's is, and
// gives -1 from then on. Writes that fail with EIO do the same.
TM_API int tmterm_read(void *bytes, size_t n);

// Asks the terminal for its 16 colours (OSC 4 ; n ; ? for n = 0..15, fenced by CSI c) and waits
// at most 150 ms for the answers: each colour answered is written into rgb (16 x 3 bytes R, G,
// B in the terminal's order), the others are left as they were. Returns how many answered,
// 0..16; 0 without a terminal or for a null rgb. Turns TMTERM_RAW_INPUT on, so the answers
// neither show nor wait for a line's end (undone with the other modes at the end).
TM_API int tmterm_palette(uint8_t *rgb);

#ifdef __cplusplus
}
#endif
