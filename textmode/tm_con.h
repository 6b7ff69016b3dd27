// tm_con.h -- the console seam: what the renderer asks of the console it shows its grid on, in
// its own terms. One back end per platform, chosen when a program is linked:
//   textmode_term   an xterm-compatible terminal driven with escape sequences (POSIX)
//   textmode_win32  the Win32 console (Windows)
//   textmode_canvas a browser page's canvas (WebAssembly)
//   textmode_memory the same terminal output, kept in memory (offline rendering, tests)
//   textmode_null   accepts everything and shows nothing (headless tests)
// A program links `textmode` (or the tree's textmode_core) and exactly one of these. The
// renderer's device (tm_init, tm_present, tm_shutdown) is the only caller; programs speak to
// it through textmode.h. Keys are not the console's: a program reads them through its own
// system layer (on a terminal, tmterm_read of tm_term.h). Main thread only.
#pragma once

#include <stdint.h>

#include "textmode/textmode.h"  // TM_CELLS_*

// One cell of a whole-grid write: an 8-bit character (0 shows as a blank) and an attribute
// whose bits 0-3 are the foreground and bits 4-7 the background colour number
// (bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity). Higher bits are ignored.
typedef struct TmConCell {
  unsigned char ch;
  uint16_t attr;
} TmConCell;

// What a display is opened with.
typedef struct TmConDisplay {
  int columns, rows;  // the grid, in cells (1 or more)
  const char *title;  // the window's title, or null to leave it as it is
  int size_window;    // 1: the console's window is sized to the grid (in the cell form)
  int full_screen;    // with size_window, 1: full screen is asked for where it can be
} TmConDisplay;

// Takes over the console: sets the title; sizes the window to the grid and asks for full
// screen, when wished; then shows a display of columns x rows cells of its own with the cursor
// hidden, blank until the first write. Returns 1 when the display is shown,
// 0 when it cannot be (no console, or the console refused a step that the display needs);
// then, as after a success, tmcon_close gives back whatever was taken. Call tmcon_close before
// opening again.
int tmcon_open(const TmConDisplay *display);

// Writes a whole grid of columns x rows cells, row-major, onto the display at once. Returns 1
// when written (or, on a terminal still busy with the last frame, skipped whole: the next write
// paints what changed since the screen was last known), 0 when nothing could be written or no
// display is open. Never waits.
int tmcon_write(const TmConCell *cells, int columns, int rows);

// Gives the console back as it was found: its own screen shown again with the cursor visible
// (its size as before) and later text in white on black (a terminal: its own colours); what
// tmcon_open took is released. Harmless when nothing is open, and when called again.
void tmcon_close(void);

// How a cell is drawn where the console's own cells are not square (TM_CELLS_AUTO, _WIDE,
// _NARROW of textmode.h). A cell of the grid stands for a square of the picture; a terminal
// font's cells are about twice as tall as wide, so there each cell may be drawn as two columns
// (the wide form, 160 x 50 for the 80 x 50 grid). The automatic form takes the wide one when
// the console's cells are tall and it has room for it. Set before tmcon_open (the window
// follows the form); a terminal also follows a later change, from the next write on. The grid
// itself never changes. Back ends whose cells are square (a browser's canvas) accept it and
// change nothing. Returns 1, or 0 (changing nothing) for any other value.
int tmcon_set_cell_form(int form);
