// textmode.h -- the text-mode renderer: turns a true-colour picture into coloured character
// cells, on canvases in memory of any size or on the console's 80 x 50 grid. Plain C (C99), so
// that C, C++ and any language's foreign-function interface can call it.
//
// Contents
//   Conventions         colour numbers, attribute bytes, threads
//   Option codes        colour mode, sampling and dither (TM_COLOURS_*, TM_SAMPLE_*, TM_DITHER_*)
//   Surfaces            how to read a caller's pixels (SurfaceDesc, tm_surface_*)
//   Canvases            grids of cells in memory, converted into (tm_canvas_*)
//   Canvas exports      ANSI, text and HTML of a canvas (tm_canvas_export, tm_canvas_write_fd*)
//   Colour depth, symbol sets and palettes of canvases (tm_canvas_set_depth, _symbols, ...)
//   The device          the console's grid: tm_open, tm_show, tm_close; the window and cell
//                       form (tm_set_window, tm_set_cell_form) and the calls below them
// The pseudo-random generator is in tm_rand.h (included here), the terminal session in
// tm_term.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textmode/tm_rand.h"  // TM_API; the random dither draws from this generator

#ifdef __cplusplus
extern "C" {
#endif

// ---- Conventions -------------------------------------------------------------------------
// Colours are console colour numbers 0..15: bit 0 blue, bit 1 green, bit 2 red, bit 3
// intensity (0 black, 4 red, 7 light grey, 8 dark grey, 12 light red, 14 yellow, 15 white).
// A cell attribute byte holds the foreground in bits 0-3 and the background in bits 4-7.
// Channels inside the renderer are 12-bit integers, 0 (none) .. 4095 (full).
// Everything here runs on the main thread only; nothing is locked.

// ---- Option codes ------------------------------------------------------------------------
// For tm_canvas_option and tm_option. The high nibble names the slot, low nibble 0 asks for
// the slot's default. Any other code is ignored.
enum {
  TM_COLOURS_DEFAULT = 0x10,  // stores TM_COLOURS_PAIR
  TM_COLOURS_INK = 0x11,      // one colour per cell on black
  TM_COLOURS_PAIR = 0x12,     // a foreground and a background colour per cell
  TM_SAMPLE_DEFAULT = 0x20,   // stores TM_SAMPLE_AREA
  TM_SAMPLE_CENTRE = 0x21,    // the centre pixel of the cell's source block
  TM_SAMPLE_AREA = 0x22,      // the mean of the cell's source block
  TM_DITHER_DEFAULT = 0x30,   // stores TM_DITHER_ORDERED4
  TM_DITHER_NONE = 0x31,      // constant threshold 128
  TM_DITHER_ORDERED2 = 0x32,  // 2 x 2 ordered dither
  TM_DITHER_ORDERED4 = 0x33,  // 4 x 4 ordered dither
  TM_DITHER_ORDERED8 = 0x34,  // 8 x 8 ordered dither
  TM_DITHER_RANDOM = 0x35     // random threshold 0..255 from the generator (tm_rand's recurrence)
};

// ---- Surfaces ----------------------------------------------------------------------------

// How to read a pixel surface; holds no pixels. Made by tm_surface_create, read-only after.
typedef struct SurfaceDesc {
  uint32_t bits_per_pixel;  // 8..32; bytes per pixel = bits_per_pixel / 8 (8-15: 1 .. 32: 4)
  int paletted;             // 1 exactly when bits_per_pixel is 8: the byte indexes palette
  int has_alpha;            // 1 when an alpha mask was given and the surface is not paletted
  int width;                // pixels per row, positive
  int height;               // rows, positive
  int pitch;                // bytes from one row's start to the next's; non-zero, may be < 0
  uint32_t mask[4];         // red, green, blue, alpha masks on the raw little-endian value
  int shift[4];             // zero bits below each mask's lowest one bit (0 for mask 0)
  int scale[4];             // 12 minus the ones in each mask's lowest run (0 for mask 0)
  int palette[4][256];      // 12-bit red, green, blue, alpha per pixel byte (paletted only):
                            // grey ramp n * 4095 / 256 in red, green, blue; alpha 0
} SurfaceDesc;

// A new descriptor, owned by the caller (free with tm_surface_free). Returns null, allocating
// nothing, when width or height is 0 or negative, pitch is 0, bits_per_pixel is outside
// 8..32, or, for a surface that is not paletted (bits_per_pixel 9..32), a non-zero mask is
// not one contiguous run of at most 12 one bits; and when memory cannot be had. The masks of
// an 8-bit (paletted) surface are kept but never used; such a surface has no alpha.
// For R, G, B, A bytes in memory: 32, w, h, 4 * w, 0xFF, 0xFF00, 0xFF0000, 0xFF000000.
TM_API SurfaceDesc *tm_surface_create(unsigned int bits_per_pixel, int width, int height, int pitch,
                                      uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                                      uint32_t alpha_mask);

// Releases a descriptor made by tm_surface_create; null is ignored.
TM_API void tm_surface_free(SurfaceDesc *desc);

// ---- Canvases ----------------------------------------------------------------------------
// A canvas is a grid of cells in memory, of any size, needing no terminal: as many as a
// program likes, each with its own options, current colours, dither positions and random
// generator, so converting into one never touches the program-wide grid, options or tm_rand.
// A conversion into a canvas gives exactly the cells, colours and generator state that
// tm_convert gives the program-wide grid from the same options, pixels, rectangle and
// generator state. Main thread only, like the rest (conversions share the library's tables),
// with two exceptions: a canvas's conversions may start threads of their own
// (tm_canvas_set_threads), and canvases at a depth or symbols other than the default may be
// converted into on several threads at once, each canvas by one thread at a time.

typedef struct TmCanvas TmCanvas;  // opaque

enum {
  TM_CANVAS_MAX_CELLS = 1 << 26,  // columns x rows may not pass this (64 Mi cells, 128 MiB)
  TM_CANVAS_MAX_THREADS = 64      // the most threads tm_canvas_set_threads takes
};

// A new canvas of columns x rows cells, every cell character 0 and attribute 0 (shown blank),
// options as tm_default_options sets them (pair colours, area sampling, 4 x 4 ordered
// dither), current colours 7 on 0, generator state 1 (as tm_rand starts). Builds the
// colour-pair table if need be (its content is always the same). Returns null, allocating
// nothing, when columns or rows is below 1 or columns x rows passes TM_CANVAS_MAX_CELLS, or
// when memory cannot be had. Free with tm_canvas_free.
TM_API TmCanvas *tm_canvas_create(int columns, int rows);

// Releases a canvas; null is ignored.
TM_API void tm_canvas_free(TmCanvas *canvas);

// Cells per row and rows; 0 for a null canvas.
TM_API int tm_canvas_width(const TmCanvas *canvas);
TM_API int tm_canvas_height(const TmCanvas *canvas);

// Stores an option code (TM_COLOURS_*, TM_SAMPLE_*, TM_DITHER_*) in the canvas's slot, as
// tm_option does for the program-wide slots; other codes and a null canvas are ignored.
TM_API void tm_canvas_option(TmCanvas *canvas, int code);

// The code in the canvas's slot named by the high nibble of slot_code, as tm_get_option;
// -1 for another slot_code or a null canvas.
TM_API int tm_canvas_get_option(const TmCanvas *canvas, int slot_code);

// Sets the canvas's generator state (the raw 32-bit state of the tm_rand recurrence; state 1
// is where tm_rand starts). Random dither on this canvas draws from it. Ignored for null.
TM_API void tm_canvas_seed(TmCanvas *canvas, uint32_t state);

// The canvas's generator state now; 0 for a null canvas.
TM_API uint32_t tm_canvas_rand_state(const TmCanvas *canvas);

// Sets every cell to character 0, attribute 0. Ignored for null.
TM_API void tm_canvas_clear(TmCanvas *canvas);

// The canvas's current colours (0..15 each; 7 on 0 at creation): as tm_set_colour, a pair
// with either outside 0..15 changes nothing.
TM_API void tm_canvas_set_colour(TmCanvas *canvas, int fg, int bg);

// Writes ch with the canvas's current colours into cell (x, y); cells outside the canvas and
// a null canvas are ignored.
TM_API void tm_canvas_plot(TmCanvas *canvas, int x, int y, unsigned char ch);

// As tm_convert, into the canvas with its own options and state: the whole surface
// stretched over the cells with inclusive corners (x0, y0), (x1, y1) (either order, possibly
// reaching outside the canvas); only cells inside the canvas are written. Does nothing when
// canvas, desc or pixels is null.
TM_API void tm_canvas_convert(TmCanvas *canvas, int x0, int y0, int x1, int y1,
                              const SurfaceDesc *desc, const void *pixels);

// Character (0..255) and attribute byte (foreground bits 0-3, background bits 4-7) of cell
// (x, y); -1 outside the canvas or for a null canvas.
TM_API int tm_canvas_char(const TmCanvas *canvas, int x, int y);
TM_API int tm_canvas_attr(const TmCanvas *canvas, int x, int y);

// The whole arrays, width x height bytes each, row-major (cell x, y at y * width + x), owned
// by the canvas and valid until tm_canvas_free; null for a null canvas.
TM_API const unsigned char *tm_canvas_characters(const TmCanvas *canvas);
TM_API const unsigned char *tm_canvas_attributes(const TmCanvas *canvas);

// ---- Canvas exports ----------------------------------------------------------------------
// Formats of tm_canvas_export. Every format ends each row with a line feed. A cell's
// character 0 (never plotted) is written as a space. Characters are the console's code page
// 437, written as UTF-8 (the density ramp is plain ASCII); with TM_EXPORT_CP437 added, as the
// code page's own bytes instead, and then the control bytes 1..31 and 127, which a terminal
// would act on, as spaces. The colours of TM_EXPORT_ANSI and TM_EXPORT_TRUECOLOUR are set
// only where they change, and every row ends with SGR 0 (the terminal's own colours again),
// so the text can be printed, concatenated or paged.
enum {
  TM_EXPORT_ANSI = 1,        // SGR 30-37/90-97 and 40-47/100-107: the terminal's 16 colours
  TM_EXPORT_TRUECOLOUR = 2,  // SGR 38;2 / 48;2 with the console palette's exact colours
  TM_EXPORT_TEXT = 3,        // the characters alone
  TM_EXPORT_HTML = 4,        // a whole HTML page in UTF-8: a <pre> of spans in the console
                             // palette, < > & escaped
  TM_EXPORT_CP437 = 0x100    // flag for ANSI, TRUECOLOUR and TEXT (HTML ignores it): code
                             // page 437 bytes
};

// Writes the export of the whole canvas into out (room for size bytes; out may be null when
// size is 0) and returns how many bytes the whole export takes, as snprintf does: when that
// is size or more the output was cut short, and a buffer of the returned size + 1 holds it.
// A terminating 0 is written after the bytes whenever there is room for it. Returns 0 (and
// writes nothing) for a null canvas or an unknown format.
TM_API size_t tm_canvas_export(const TmCanvas *canvas, int format, char *out, size_t size);

// Writes the export of the whole canvas to an open file descriptor (for instance 1, or a
// terminal: the ANSI formats show the canvas there at the cursor), in pieces of a few
// kilobytes, retrying interrupted and partial writes. Returns 0, or -1 with errno set when a
// write fails (EINVAL for a null canvas, an unknown format or a negative fd).
TM_API int tm_canvas_write_fd(const TmCanvas *canvas, int format, int fd);

// As tm_canvas_write_fd, asking stop(user) before every write: once it returns non-zero the
// export ends there and the call returns -1 with errno EINTR. What was written may end inside
// a sequence or a character: a terminal is set right by CAN (0x18) and SGR 0. For programs that
// end a large export on a signal (their handler sets a flag that stop reads) or wait in stop
// for the descriptor to take more. stop may be null (never stops).
TM_API int tm_canvas_write_fd_until(const TmCanvas *canvas, int format, int fd,
                                    int (*stop)(void *user), void *user);

// ---- Colour depth, symbol sets and palettes of canvases -----------------------------------
// A canvas starts at 16 colours with the density ramp: the conversion above, cell for cell.
// Another depth or other symbols make each cell take the symbol and the two colours that best
// match its picture, sampled 4 x 8 times a cell where the picture has the pixels: at 16
// colours from the canvas's palette, at 256 from xterm's 6 x 6 x 6 cube and grey ramp (16..255),
// at 24-bit any colour. Colours are matched in Oklab. Every cell then also has a Unicode symbol
// and a colour at the canvas's depth (tm_canvas_cell); its character and attribute bytes hold
// the nearest code page 437 character and console colours, for users of the bytes alone.

// Symbol sets, combined with |. The ramp alone at 16 colours is the canvas's default and
// converts as tm_convert does; anything else takes the fit.
enum {
  TM_SYMBOLS_RAMP = 1 << 0,     // the density ramp's characters (" .:;=tf%$&KSZWXGM@8#")
  TM_SYMBOLS_HALF = 1 << 1,     // the upper and lower half blocks
  TM_SYMBOLS_QUAD = 1 << 2,     // quadrants (U+2596..U+259F), with the halves
  TM_SYMBOLS_EIGHTHS = 1 << 3,  // lower eighths and left quarters of a block (U+2581..U+258E)
  TM_SYMBOLS_SHADE = 1 << 4,    // light, medium and dark shade (U+2591..U+2593); 16 colours only
  TM_SYMBOLS_SEXTANT = 1 << 5,  // sextants (U+1FB00..U+1FB3B), where the font has them
  TM_SYMBOLS_ASCII = 1 << 6,    // the printable ASCII characters
  TM_SYMBOLS_LINE = 1 << 7,     // thin lines of the box-drawing block: - | corners + / \ X
  TM_SYMBOLS_ALL = (1 << 8) - 1
};

// Dither code for tm_canvas_set_dither at 16 and 256 colours with symbols: what a cell's colours
// miss of its picture is carried on to the cells right of and below it (Floyd-Steinberg).
enum { TM_DITHER_DIFFUSE = 0x3D };

// The built-in 16-colour palettes, in the terminal's order (SGR 30-37 then 90-97: black, red,
// green, yellow, blue, magenta, cyan, white, then the bright ones).
enum {
  TM_PALETTE_CONSOLE = 1,  // the console's own (0/128/192/255 levels): the canvas's default
  TM_PALETTE_XTERM = 2,    // xterm's defaults
  TM_PALETTE_VGA = 3       // the VGA text mode's, which the Linux console shows too
};

// One cell as tm_canvas_cell reads it.
typedef struct TmCell {
  uint32_t symbol;  // Unicode code point (a space for a cell never plotted)
  uint32_t fg, bg;  // 24-bit colours 0xRRGGBB as the canvas's palette (or xterm's 256) shows them
  int fg_index;     // palette index at 16 colours (0..15, terminal order) or 256 (16..255);
  int bg_index;     // -1 at 24-bit
} TmCell;

// Sets the canvas's colour depth: 16, 256 or 24. Returns 0, or -1 (nothing changed) for another
// value, a null canvas, or when the room for symbols and colours cannot be had.
TM_API int tm_canvas_set_depth(TmCanvas *canvas, int depth);

// The canvas's depth (16 at creation); 0 for a null canvas.
TM_API int tm_canvas_get_depth(const TmCanvas *canvas);

// Sets the canvas's symbol sets (TM_SYMBOLS_* bits, at least one, none outside TM_SYMBOLS_ALL).
// Returns 0, or -1 (nothing changed) for a bad set, a null canvas, or no memory.
TM_API int tm_canvas_set_symbols(TmCanvas *canvas, uint32_t sets);

// The canvas's symbol sets (TM_SYMBOLS_RAMP at creation); 0 for a null canvas.
TM_API uint32_t tm_canvas_get_symbols(const TmCanvas *canvas);

// Sets the dither of the symbol fit: TM_DITHER_NONE .. TM_DITHER_RANDOM as tm_canvas_option
// stores them (the same slot), or TM_DITHER_DIFFUSE. Returns 0, or -1 (nothing changed) for
// another code or a null canvas. The density ramp takes TM_DITHER_DIFFUSE as TM_DITHER_ORDERED4.
TM_API int tm_canvas_set_dither(TmCanvas *canvas, int code);

// The canvas's 16 colours: rgb holds 16 x 3 bytes R, G, B in the terminal's order (the console
// palette at creation). Conversions at 16 colours choose from these, and exports show them.
// Returns 0, or -1 for a null canvas or rgb.
TM_API int tm_canvas_set_palette(TmCanvas *canvas, const uint8_t *rgb);

// Copies the canvas's 16 colours into rgb (48 bytes). Returns 0, or -1 for null arguments.
TM_API int tm_canvas_get_palette(const TmCanvas *canvas, uint8_t *rgb);

// Copies built-in palette `code` (TM_PALETTE_*) into rgb (48 bytes). Returns 0, or -1 for an
// unknown code or a null rgb.
TM_API int tm_palette_builtin(int code, uint8_t *rgb);

// Reads cell (x, y). Returns 0, or -1 (out untouched) outside the canvas or for null arguments.
TM_API int tm_canvas_cell(const TmCanvas *canvas, int x, int y, TmCell *out);

// Sets how many threads a conversion into the canvas may fit its cells on, at any depth or
// symbols but the default (the density ramp at 16 colours always converts on the calling
// thread): 1, the default, converts on the calling thread alone and never starts a thread;
// 2 .. TM_CANVAS_MAX_THREADS at most that many; 0 as many as the processors this process may
// run on, at most 8. The rows of cells are shared out among the threads a row at a time, the
// calling thread being one of them; each conversion starts the others (never more than its
// rows) and returns once they have fitted every row. The cells are exactly those of one
// thread. Error diffusion and random dither carry their state from cell to cell: at 16 and 256
// colours they always convert on the calling thread alone. Returns 0, or -1 (nothing changed) for another value, a null canvas, or when
// the room each thread needs (taken now, for the canvas's life) cannot be had.
TM_API int tm_canvas_set_threads(TmCanvas *canvas, int threads);

// The canvas's threads as tm_canvas_set_threads last took them (1 at creation; 0 stays 0);
// -1 for a null canvas.
TM_API int tm_canvas_get_threads(const TmCanvas *canvas);

// ---- The device --------------------------------------------------------------------------
// The console's grid of 80 x 50 cells with program-wide options and current colours, shown on
// the console that the program is linked with (a terminal, the Win32 console, a browser's
// canvas, memory or nothing). tm_open, tm_show and tm_close are all that a show needs; the
// calls below them set the device up step by step, draw into the grid and present it.

enum {
  CELL_COLS = 80,  // cells per row of the grid while the device is open
  CELL_ROWS = 50   // rows of the grid while the device is open
};

// The renderer's picture of the screen. Both arrays hold rows x columns bytes, row-major
// (cell x, y at y * columns + x), and belong to the renderer: taken at tm_init, zero-filled
// (character 0, black on black), released at tm_shutdown. columns and rows are 80 and 50
// while the device is open, 0 (and the arrays null) before, after and when set-up failed.
// Nothing clears the grid between frames.
typedef struct CellGrid {
  int columns;
  int rows;
  unsigned char *characters;  // character of each cell, 0 = never plotted (shows blank)
  unsigned char *attributes;  // attribute byte of each cell
} CellGrid;

// Device set-up with the program's options (pair colours, area sampling, random dither),
// then the descriptor of the 160 x 100 frame buffer (32 bits per pixel, 640 bytes per row,
// bytes R, G, B, A in memory; alpha ignored). The result of tm_init is not examined: without
// a console the grid stays 0 x 0 and nothing is shown. Returns the frame's descriptor, owned
// by the renderer until tm_close, or null if it cannot be made (then tm_show converts nothing).
TM_API const SurfaceDesc *tm_open(void);

// Converts a whole 160 x 100 frame (R, G, B, A bytes per pixel, 640 bytes per row) into the
// grid with the descriptor made by tm_open, then presents the grid. pixels may be null or
// tm_open may not have run: the grid is then presented unchanged.
TM_API void tm_show(const void *pixels);

// Frees the frame's descriptor, then tm_shutdown. Harmless when nothing is open.
TM_API void tm_close(void);

// How the console draws a cell where its own cells are not square: a grid cell stands for a
// square of the picture, and a terminal font's cells are about twice as tall as wide.
enum {
  TM_CELLS_AUTO = 0,   // two columns per cell where the console's cells are tall and it has
                       // room for them, else one (the default)
  TM_CELLS_WIDE = 1,   // always two columns per cell (160 x 50 for the grid; clipped on a
                       // console too narrow)
  TM_CELLS_NARROW = 2  // always one column per cell
};

// Asks the next tm_init to take the console's window as well, as a program that owns the
// console does: its title set (copied, at most 255 bytes; null leaves it), its size set to the
// grid (in the cell form), and full screen asked for where a console can be asked (a terminal
// that offers it, the Win32 console) when full_screen is 1. Without this call tm_init leaves
// the window, its size and its title as they are.
TM_API void tm_set_window(const char *title, int full_screen);

// The cell form (TM_CELLS_*), best set before tm_open: the window is sized by it. A terminal
// also follows a later change, from the next present on; the grid itself never changes.
// Returns 0, or -1 (changing nothing) for any other value.
TM_API int tm_set_cell_form(int form);

// Device set-up: default options; the console taken over (the title, the window sized to the
// grid, full screen when asked for, then a display of 80 x 50 cells of its own shown with the
// cursor hidden); the grid taken and zeroed; the colour-pair table built. Returns 0 when
// ready, -1 on failure (options are set whatever fails; the grid is 0 x 0; what the console
// took stays taken until tm_shutdown). Call once; call tm_shutdown before calling it again.
TM_API int tm_init(void);

// Device tear-down: the console given back as it was found (its own screen shown again, the
// cursor visible with the size it had, later text white on black), the grid released (0 x 0).
// Harmless when nothing is open and when called again. Current colours and options are kept.
TM_API void tm_shutdown(void);

// tm_option with TM_COLOURS_DEFAULT, TM_SAMPLE_DEFAULT, then TM_DITHER_DEFAULT.
TM_API void tm_default_options(void);

// Stores an option code in its slot (codes above); a code not listed is ignored.
TM_API void tm_option(int code);

// The code stored in the slot named by the high nibble of slot_code (0x10..0x1F colour mode,
// 0x20..0x2F sampling, 0x30..0x3F dither); -1 for any other slot_code. Before any tm_option
// the slots hold 0.
TM_API int tm_get_option(int slot_code);

// Sets the current foreground and background colours (0..15 each; initially 7 on 0). If
// either is outside 0..15 neither changes.
TM_API void tm_set_colour(int fg, int bg);

// Writes character ch with the current colours (attribute bg * 16 + fg) into cell (x, y).
// Cells outside 0 <= x < tm_width(), 0 <= y < tm_height() are ignored.
TM_API void tm_plot(int x, int y, unsigned char ch);

// Cells per row of the grid (80, or 0 when the device is not open).
TM_API int tm_width(void);

// Rows of the grid (50, or 0 when the device is not open).
TM_API int tm_height(void);

// Read-only view of the grid; never null. The arrays change with tm_plot and are valid until
// tm_shutdown.
TM_API const CellGrid *tm_grid(void);

// Stretches the whole surface over the cell rectangle with inclusive corners (x0, y0) and
// (x1, y1), given in either order and possibly reaching outside the grid, and writes every
// cell of it that lies in the grid, using the options (colour mode, sampling, dither) and
// drawing through tm_set_colour and tm_plot. Rows go top to bottom, cells left to right.
// Transparent cells (mean alpha below 2048 on a surface with alpha) are left as they were.
// The current colours end as the last written cell's. With TM_DITHER_RANDOM it draws four or
// five values from tm_rand per written cell. Does nothing when desc or pixels is null or
// the dither option holds no dither code. pixels must hold the whole surface as desc says.
TM_API void tm_convert(int x0, int y0, int x1, int y1, const SurfaceDesc *desc, const void *pixels);

// Writes the whole grid to the console's display buffer in one whole-grid write. Does
// nothing when the grid has no cells. Never waits; a frame that cannot be written is lost and
// the next present writes the grid again.
TM_API void tm_present(void);

#ifdef __cplusplus
}
#endif
