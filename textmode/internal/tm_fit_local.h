// tm_fit_local.h -- the symbol fit: each cell takes the symbol and the two colours (at 16, 256
// or 24-bit depth) that best match its 4 x 8 samples of the picture. Private to textmode/.
#pragma once

#include <stdint.h>

#include "textmode/internal/tm_colour_local.h"
#include "textmode/internal/tm_local.h"

enum {
  TM_FIT_SX = 4,                     // samples across a cell
  TM_FIT_SY = 8,                     // samples down a cell
  TM_FIT_N = TM_FIT_SX * TM_FIT_SY,  // sample i is row i / 4, column i % 4
  TM_COVER_GLYPHS = 104
};

// A glyph as the terminal draws it: how much of each of the cell's 32 samples it inks.
struct TmCoverGlyph {
  uint32_t code_point;
  uint8_t cover[TM_FIT_N];  // 0 none .. 255 all
};

// Printable ASCII 0x21..0x7E in order, then box-drawing lines (tm_glyph_cover.cpp).
extern const TmCoverGlyph tm_cover_glyphs[TM_COVER_GLYPHS];

// A cell colour as the fit keeps it: bits 0-23 the 24-bit colour 0xRRGGBB, bits 24-31 the
// palette index at 16 or 256 colours (0 at 24-bit).
static inline uint32_t tm_fit_colour(int index, int r8, int g8, int b8) {
  return (uint32_t)index << 24 | (uint32_t)r8 << 16 | (uint32_t)g8 << 8 | (uint32_t)b8;
}

// Where a fit writes and what it reads. The arrays hold stride x rows cells; cell (x, y) at
// y * stride + x.
struct TmFitTarget {
  unsigned char *characters;  // code page 437 stand-in for the symbol (0xDF for the upper half)
  unsigned char *attributes;  // the nearest console colours (background * 16 + foreground)
  uint32_t *symbols;          // Unicode code point of each cell's symbol
  uint32_t *fg, *bg;          // tm_fit_colour values
  int stride, columns, rows;
  int depth;                   // 16, 256 or 24
  uint32_t symbol_sets;        // TM_SYMBOLS_* bits; never TM_SYMBOLS_RAMP alone at depth 16
  int dither;                  // TM_DITHER_* code, or TM_DITHER_DIFFUSE
  const TmPalette16 *palette;  // the 16 colours of depth 16
  TmOrderedDither *ordered;    // the 2 x 2, 4 x 4 and 8 x 8 tables
  uint32_t *rand_state;        // random dither's generator
  int *sample_x;               // room for 4 * columns + 1 sample column bounds
  int *sample_x0, *sample_w;   // room for 4 * columns: each sample's first column and width
  uint32_t *sample_sums;       // room for threads x 8 x 4 * columns x 4 sums (a row of cells'
                               // samples, for each thread)
  int threads;                 // at most this many threads (>= 1)
  int32_t *diffuse;            // room for 2 rows of (columns + 2) x 3 errors
  uint8_t *near16;  // TM_FIT_BINS: 1 + the palette colour nearest to each (0: not yet known)
  uint16_t *mix16;  // TM_FIT_BINS: 1 + the shade of two palette colours nearest (0: not yet)
};

enum { TM_FIT_BINS = 1 << 18 };  // 6-bit bins of a colour

// Fits every cell of the rectangle with inclusive corners (x0, y0), (x1, y1) (either order,
// possibly reaching outside the target) over which the whole surface is stretched; only cells
// inside the target are written. Transparent cells (mean alpha below 2048 on a surface with
// alpha) are left as they were. Does nothing when desc or pixels is null. With threads above 1
// the rows are shared out to that many threads (never more than rows; the calling thread is
// one), unless a cell's fit depends on the cells before it (error diffusion or random dither
// below 24-bit): the cells are the same either way. Threads are started for the call, which
// returns once they have fitted every row; the look-up tables filled on the way (near16,
// mix16, the program's own) may be shared with conversions on other threads.
void tm_fit_convert(const TmFitTarget *t, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                    const void *pixels);

// Whether the canvas holds symbols and colours of the fit (it has been given a depth or sets
// other than the default); its exports then read every cell through tm_canvas_cell.
bool tm_canvas_has_symbols(const TmCanvas *canvas);
