// tm_local.h -- helpers shared by the renderer's own files; not part of the public header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textmode/internal/tm_engine.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"

// The frame buffer's descriptor made by tm_open, or null.
const SurfaceDesc *tm_frame_desc(void);

// Console colour of each tone (TM_TONES entries, kept by tm_pairs.cpp). Entries 0..3 are fixed
// by tm_build_pair_table; entries 4..7 are bound to the current cell's hue sector by the
// conversion in pair mode.
int *tm_tone_colours(void);

// One of the eight tones of the colour-pair table.
struct TmTone {
  int weight;
  int hue;
  int saturation;
  int value;
};
extern const TmTone tm_tones[TM_TONES];

// Distance of tone t (0..7, unchecked) from V, S, p; the body of tm_tone_distance, inlined
// into the conversion.
static inline int tm_tone_distance_unchecked(int t, int V, int S, int p) {
  const TmTone &tone = tm_tones[t];
  int dv = V - tone.value;
  int d = 6 * dv * dv;
  // Black is measured by value alone, the greys by value and saturation.
  if (tone.value != 0) {
    int ds = S - tone.saturation;
    d += 3 * ds * ds;
  }
  if (tone.saturation != 0) {
    int dp = p - tone.hue;
    d += 3 * dp * dp;
  }
  return tone.weight * d;
}

// lo + floor(r * (hi - lo + 1) / 32768) for one draw r of tm_rand; the body of
// tm_random_range. 64-bit so that wide ranges cannot overflow the product.
static inline int tm_random_range_inline(int lo, int hi) {
  int64_t r = tm_rand();
  return (int)(lo + r * ((int64_t)hi - lo + 1) / 32768);
}

// What sampling needs of a descriptor, copied into a local record so that the conversion's
// inner loop keeps it in registers.
struct TmSampler {
  int bytes;  // bytes per pixel, 1..4
  int paletted;
  int pitch;
  uint32_t mask[4];
  int shift[4];
  int scale[4];
  const int (*palette)[256];
};

static inline TmSampler tm_sampler(const SurfaceDesc *desc) {
  TmSampler s;
  s.bytes = (int)(desc->bits_per_pixel / 8);
  s.paletted = desc->paletted;
  s.pitch = desc->pitch;
  for (int c = 0; c < 4; ++c) {
    s.mask[c] = desc->mask[c];
    s.shift[c] = desc->shift[c];
    s.scale[c] = desc->scale[c];
  }
  s.palette = desc->palette;
  return s;
}

// Adds the 12-bit channels of pixel (x, y) to sums[0..3] (red, green, blue, alpha).
static inline void tm_sampler_add(const TmSampler &s, const unsigned char *pixels, int x, int y,
                                  uint32_t sums[4]) {
  const unsigned char *p = pixels + (ptrdiff_t)y * s.pitch + (ptrdiff_t)x * s.bytes;
  uint32_t raw;
  switch (s.bytes) {
    case 2: raw = (uint32_t)p[0] | (uint32_t)p[1] << 8; break;
    case 3: raw = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; break;
    case 4:
      raw = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
      break;
    default: raw = p[0]; break;
  }
  if (s.paletted) {
    for (int c = 0; c < 4; ++c) sums[c] += (uint32_t)s.palette[c][raw];
    return;
  }
  for (int c = 0; c < 4; ++c) sums[c] += ((raw & s.mask[c]) >> s.shift[c]) << s.scale[c];
}

// State of one ordered dither source: its n x n table (n = mask + 1), table row and column.
struct TmOrderedDither {
  const unsigned char *table;
  int mask;
  int row;
  int col;
};

// The state of the 2 x 2, 4 x 4 and 8 x 8 source (k = 0, 1, 2; kept by tm_dither.cpp), shared
// by tm_dither_source and the conversion.
TmOrderedDither *tm_ordered_source(int k);

// A row mask gives row mod n for rows of 0 or more and a valid table row for negative ones.
static inline void tm_ordered_begin_row(TmOrderedDither *o, int row) {
  o->row = row & o->mask;
  o->col = 0;
}
static inline int tm_ordered_current(const TmOrderedDither *o) {
  return o->table[o->row * (o->mask + 1) + o->col];
}
static inline void tm_ordered_advance(TmOrderedDither *o) { o->col = (o->col + 1) & o->mask; }

// Sets the generator's raw state; the conversion's batched path draws many values at once
// and stores where the sequence then stands. Tests use it to start from any position.
void tm_rand_set_state(uint32_t state);

// Where the generator keeps its state: the program-wide grid's conversions step it in place.
uint32_t *tm_rand_state_slot(void);

// ---- Conversion paths --------------------------------------------------------------------
// tm_convert runs the plain cell walk, or the batched path that gives the same cells, colours,
// tone bindings, dither position and generator state, with or without AVX2 kernels. The
// default (TM_PATH_AUTO) takes AVX2 where the processor has it, else SSE2 on x86-64 and in a
// WebAssembly build (whose SIMD runs WebAssembly kernels and, for the other stages, the SSE2
// ones), else the batched path without vector kernels.
enum {
  TM_PATH_AUTO = 0,
  TM_PATH_REFERENCE = 1,  // the cell walk, one cell after another through the public calls
  TM_PATH_SCALAR = 2,     // batched, without vector kernels (the only one off x86-64 and wasm)
  TM_PATH_AVX2 = 3,       // batched, with AVX2 kernels
  TM_PATH_SSE2 = 4        // batched, with SSE2 kernels (every x86-64 processor; in wasm, with
                          // WebAssembly SIMD kernels for some stages)
};

// Chooses the path of later conversions (for tests and benchmarks). Returns 1, or 0 and
// changes nothing when the path is unknown or the processor cannot run it.
int tm_convert_use_path(int path);

// The path tm_convert takes now (never TM_PATH_AUTO).
int tm_convert_path(void);

// tm_convert by the cell walk, whatever path is chosen: the reference of the others.
void tm_convert_reference(int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                          const void *pixels);
