// tm_ansi_local.h -- the frame encoder shared by the terminal and memory back ends: turns a grid
// of console cells into the bytes that draw it on an xterm-compatible terminal.
#pragma once

#include <stddef.h>

#include "textmode/tm_con.h"

// Colour modes: the terminal's own 16 palette colours (SGR 30-37/90-97, 40-47/100-107), or the
// classic console palette as exact 24-bit colours (SGR 38;2 / 48;2).
enum { TM_ANSI_COLOURS_16 = 16, TM_ANSI_COLOURS_24 = 24 };

// Sequences the back ends use around the frames.
#define TM_ANSI_ALT_ON "\x1b[?1049h"
#define TM_ANSI_ALT_OFF "\x1b[?1049l"
#define TM_ANSI_CURSOR_HIDE "\x1b[?25l"
#define TM_ANSI_CURSOR_SHOW "\x1b[?25h"
#define TM_ANSI_WRAP_OFF "\x1b[?7l"
#define TM_ANSI_WRAP_ON "\x1b[?7h"
#define TM_ANSI_PASTE_ON "\x1b[?2004h"
#define TM_ANSI_PASTE_OFF "\x1b[?2004l"
#define TM_ANSI_SGR_RESET "\x1b[0m"
#define TM_ANSI_TITLE_PUSH "\x1b[22;0t"
#define TM_ANSI_TITLE_POP "\x1b[23;0t"
#define TM_ANSI_FULLSCREEN_ON "\x1b[10;1t"
#define TM_ANSI_FULLSCREEN_OFF "\x1b[10;0t"

// The encoder's state: the grid as it stands on the screen (the shadow), the terminal's size,
// how many terminal columns a cell takes, the colours and cursor position the terminal is known
// to have, and an output buffer.
// Zero-initialised memory is not a valid state: use tm_ansi_init.
struct TmAnsi {
  int colour_mode;   // TM_ANSI_COLOURS_16 or TM_ANSI_COLOURS_24
  int changed_only;  // 1: after a full paint only changed cells are sent; 0: every frame whole
  int screen_cols;   // the terminal's size in cells, >= 1
  int screen_rows;
  int cell_cols;        // terminal columns per cell: 1, or 2 (the wide form)
  int valid;            // 1 when the screen shows the shadow exactly
  int cols, rows;       // the shadow's size; 0 x 0 before the first frame
  unsigned char *ch;    // shadow characters, cols x rows, row-major
  unsigned char *attr;  // shadow attributes (low 8 bits), same order
  size_t cells_cap;     // cells the shadow arrays can hold
  char *out;            // output buffer of the last encoded frame
  size_t out_cap;
  int fg, bg;        // colours the terminal draws with now (console numbers), -1 unknown
  int cur_x, cur_y;  // screen position of the terminal's cursor, -1 unknown
};

// Sets up an encoder for an 80 x 50 screen, one column per cell, changed cells only. colour_mode other than the two
// modes means 16 colours. Never fails (buffers are taken on the first frame).
void tm_ansi_init(TmAnsi *a, int colour_mode);

// Releases the buffers; the encoder can be initialised again.
void tm_ansi_free(TmAnsi *a);

// Changes the colour mode; the next frame is a full paint.
void tm_ansi_set_colour_mode(TmAnsi *a, int colour_mode);

// Tells the encoder the terminal's size in cells (values below 1 are taken as 1). A change of
// size makes the next frame a full paint.
void tm_ansi_set_screen(TmAnsi *a, int columns, int rows);

// Terminal columns per cell: 2 draws each cell as its character twice in its colours, so that
// cells twice as tall as wide show as squares; anything else means 1. A change makes the next
// frame a full paint.
void tm_ansi_set_cell_columns(TmAnsi *a, int columns);

// Forgets what the screen shows: the next frame is a full paint (after a suspension, or
// anything else that may have disturbed the screen).
void tm_ansi_invalidate(TmAnsi *a);

// Encodes one frame of columns x rows cells (row-major) and makes it the shadow. The grid,
// columns x cell_cols terminal columns wide, is placed at the top left of a smaller screen and
// clipped to whole cells, or centred on a larger one; a full paint makes the rest of the screen
// black (the console's colour 0, written as blank cells, which a terminal without
// background-colour erase shows as well). Nothing is ever written past the screen's last column
// or row. A full paint, or the changed cells only, wrapped in synchronized output (?2026), and
// the cursor left in the top-left cell (the encoder knows it is there). *bytes points into the
// encoder's buffer, valid until the next call; *length is 0 when nothing needs to be sent.
// Returns 1, or 0 (nothing encoded) when cells is null, columns or rows is below 1, or memory
// cannot be had; after a lack of memory the next frame may be a full paint.
int tm_ansi_frame(TmAnsi *a, const TmConCell *cells, int columns, int rows, const char **bytes,
                  size_t *length);

// Encodes a full paint of the shadow (for a buffer shown again). Same results as tm_ansi_frame;
// *length is 0 before the first frame.
int tm_ansi_repaint(TmAnsi *a, const char **bytes, size_t *length);

// The colour mode that a terminal announcing COLORTERM (may be null) gets: 24 bits for
// "truecolor" or "24bit" (any case), otherwise 16 colours.
int tm_ansi_colour_mode_for(const char *colorterm);
