// tm_con.h -- the console seam: the few console operations that the renderer and the
// program's window set-up need. One back end per platform, chosen when a program is linked:
//   textmode_term   an xterm-compatible terminal driven with escape sequences (POSIX)
//   textmode_win32  the Win32 console (Windows)
//   textmode_memory the same terminal output, kept in memory (offline rendering, tests)
//   textmode_null   accepts everything and shows nothing (headless tests)
// A program links `textmode` and exactly one of these.
//
// Handles are small non-negative integers; TM_CON_INVALID (-1) is never a valid handle.
// Every operation on TM_CON_INVALID, or on a handle that is closed, fails and changes nothing.
// Results are 1 for success and 0 for failure unless stated; callers examine only what they need.
#pragma once

#include <stdint.h>

typedef int TmConHandle;
enum { TM_CON_INVALID = -1 };

// One cell of a whole-grid write: an 8-bit character (0 shows as a blank) and an attribute
// whose bits 0-3 are the foreground and bits 4-7 the background colour number
// (bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity). Higher bits are ignored.
struct TmConCell {
  unsigned char ch;
  uint16_t attr;
};

// Cursor shape and visibility of a buffer: size 1..100 (percent of a cell), visible 0 or 1.
struct TmConCursor {
  int size;
  int visible;
};

// Sets the console window's title.
int tmcon_set_title(const char *title);

// The handle of the buffer that the process's console shows for its standard output, or
// TM_CON_INVALID when the process has no console.
TmConHandle tmcon_std_output(void);

// Sizes a buffer to columns x rows cells.
int tmcon_set_buffer_size(TmConHandle h, int columns, int rows);

// Sets the window onto a buffer, absolute inclusive cell coordinates.
int tmcon_set_window(TmConHandle h, int left, int top, int right, int bottom);

// Asks for a display mode (1 = full screen). Fails, doing nothing, where the platform has no
// such request.
int tmcon_set_display_mode(TmConHandle h, int mode);

// Gives the process a console if it has none. Fails when it already has one.
int tmcon_alloc(void);

// Opens the buffer that the console shows now (the user's screen). TM_CON_INVALID on failure.
TmConHandle tmcon_open_output(void);

// Reads or writes a buffer's cursor.
int tmcon_get_cursor(TmConHandle h, TmConCursor *out);
int tmcon_set_cursor(TmConHandle h, const TmConCursor *cursor);

// Creates a new buffer, not yet shown. TM_CON_INVALID on failure.
TmConHandle tmcon_create_buffer(void);

// Reads a buffer's information; only success is of interest.
int tmcon_get_info(TmConHandle h);

// Sets a buffer's output mode; 0 = no processed output and no wrapping at the line's end.
int tmcon_set_mode(TmConHandle h, unsigned mode);

// Makes the console show a buffer.
int tmcon_activate(TmConHandle h);

// Writes a whole grid of columns x rows cells, row-major, into a buffer at (0, 0); all cells
// appear at once.
int tmcon_write_cells(TmConHandle h, const TmConCell *cells, int columns, int rows);

// Sets the attribute of text written to a buffer from now on (15 = white on black).
int tmcon_set_text_attribute(TmConHandle h, unsigned attr);

// Releases a handle. Closing TM_CON_INVALID is harmless.
void tmcon_close(TmConHandle h);

// How a console cell is drawn where the console's own cells are not square. A cell of the grid
// stands for a square of the picture; a terminal font's cells are about twice as tall as wide,
// so there each cell may be drawn as two columns (the wide form, 160 x 50 for the 80 x 50 grid).
//   TM_CON_CELLS_AUTO    the wide form when the console's cells are tall and it has room for
//                        it, else one column per cell (the default)
//   TM_CON_CELLS_WIDE    always two columns per cell (clipped on a console too narrow)
//   TM_CON_CELLS_NARROW  always one column per cell
// Call it before the console is set up (buffer sizes and the window follow the form); a
// terminal also follows a later change, from the next frame on. The grid itself (its size and
// cells) never changes.
// Back ends whose cells are square (a browser's canvas) accept it and change nothing. Fails
// (changing nothing) for any other value.
enum { TM_CON_CELLS_AUTO = 0, TM_CON_CELLS_WIDE = 1, TM_CON_CELLS_NARROW = 2 };
int tmcon_set_cell_form(int form);
