// tm_engine.h -- the conversion's engine as the library's own sources, tests and benchmarks see
// it: pixel sampling, dither sources and the colour-pair table. Not installed; no program
// outside textmode/ includes it.
#pragma once

#include <stdint.h>

#include "textmode/textmode.h"

// ---- Pixel sampling ----------------------------------------------------------------------

// shift = zero bits below the mask's lowest one bit; scale = 12 minus the length of that
// lowest run of ones (negative for runs longer than 12). Mask 0 gives 0 and 0. Bits above
// the lowest run play no part. Never fails; shift and scale must not be null.
void tm_mask_shift_scale(uint32_t mask, int *shift, int *scale);

// Adds the 12-bit red, green, blue and alpha of pixel (x, y) to the four sums; never clears
// them. pixels points to the first byte of the top row (row y starts at y * pitch). Checks
// nothing: desc and pixels must be valid, 0 <= x < width, 0 <= y < height.
void tm_sample_pixel(const SurfaceDesc *desc, const unsigned char *pixels, int x, int y,
                     uint32_t *red, uint32_t *green, uint32_t *blue, uint32_t *alpha);

// ---- Dither sources ----------------------------------------------------------------------

// The dither values of a conversion: begin_row(row) before the cells of a grid row (row >= 0),
// current() the value 0..255 of the current cell (ordered sources: unchanged by reading;
// random: a fresh tm_random_range(0, 255) per read), advance() after each written cell.
// The ordered sources take their table row from the grid row and restart their column at 0
// with every begin_row.
struct DitherSource {
  void (*begin_row)(int row);
  int (*current)(void);
  void (*advance)(void);
};

// The source for a dither code TM_DITHER_NONE .. TM_DITHER_RANDOM, or null for any other.
// The ordered sources share module state: one conversion at a time.
const DitherSource *tm_dither_source(int code);

// One draw r = tm_rand(), scaled to lo + floor(r * (hi - lo + 1) / 32768): lo..hi when
// lo <= hi. (0, 255) gives r / 128.
int tm_random_range(int lo, int hi);

// ---- Colour-pair table -------------------------------------------------------------------

enum {
  TM_PAIR_TABLE_SIZE = 16384,  // 32 value x 32 saturation x 16 hue steps
  TM_TONES = 8                 // 4 greys (0..3) and 4 sector colours (4..7)
};

// Fills the colour-pair table and resets the tone colours to 0, 8, 7, 15, 5, 13, 4, 12.
// Entry v * 512 + s * 16 + h (v, s 0..31, h 0..15) holds the best tone in bits 0-3 and the
// second-best, always different, in bits 4-7. Returns 0; never fails. Run by tm_init.
int tm_build_pair_table(void);

// Resets the tone colours to 0, 8, 7, 15, 5, 13, 4, 12, as tm_build_pair_table does, without
// the table. Never fails.
void tm_reset_tone_colours(void);

// Distance of tone t (0..7) from the colour value V, saturation S (0..4095) and hue position
// p within its sector (0..4095): weight * (hue term + 6 (V - value)^2 + saturation term).
// At most about 1.0e9. Returns -1 for t outside 0..7.
int tm_tone_distance(int t, int V, int S, int p);

// The colour-pair table, TM_PAIR_TABLE_SIZE bytes, filled on the first call if no build has
// run (the tone colours are then left as they are). Never null.
const unsigned char *tm_pair_table(void);
