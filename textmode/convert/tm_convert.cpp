// tm_convert.cpp -- cell conversion: a pixel surface stretched over a rectangle of cells.
#include "textmode/internal/tm_convert_local.h"

// Hue boundaries 0..6: magenta, red, yellow, green, cyan, blue, magenta.
const int tm_sector_bright[7] = {13, 12, 14, 10, 11, 9, 13};
const int tm_sector_dark[7] = {5, 4, 6, 2, 3, 1, 5};
#define SECTOR_BRIGHT tm_sector_bright
#define SECTOR_DARK tm_sector_dark

static const int GREY_COLOURS[4] = {0, 8, 7, 15};

// 14 density levels of 4 variants each; level L, variant k is character L * 4 + k.
const char tm_density_ramp[57] =
    "    "
    ".   "
    "..  "
    "...."
    "::::"
    ";=;="
    "tftf"
    "%$%$"
    "&KSZ"
    "WXGM"
    "@@@@"
    "8888"
    "####"
    "????";
#define DENSITY_RAMP tm_density_ramp

// Samples are added in 32-bit sums as the sampler defines them; a block of more than this many
// pixels could wrap such a sum, so it is summed in runs folded into 64-bit totals.
enum { SUM_CHUNK = 1 << 20 };

struct CellColour {
  int r, g, b, a;
};

static CellColour area_colour_large(const TmSampler &sampler, const unsigned char *pixels, int xs,
                                    int xe, int ys, int ye) {
  uint64_t total[4] = {0, 0, 0, 0}, done = 0;
  uint32_t sums[4] = {0, 0, 0, 0};
  for (int y = ys; y < ye; ++y) {
    for (int x = xs; x < xe; ++x) {
      tm_sampler_add(sampler, pixels, x, y, sums);
      if (++done == SUM_CHUNK) {
        for (int c = 0; c < 4; ++c) total[c] += sums[c], sums[c] = 0;
        done = 0;
      }
    }
  }
  for (int c = 0; c < 4; ++c) total[c] += sums[c];
  uint64_t n = (uint64_t)(xe - xs) * (uint64_t)(ye - ys);
  CellColour c = {(int)(total[0] / n), (int)(total[1] / n), (int)(total[2] / n),
                  (int)(total[3] / n)};
  return c;
}

// The mean of the block xs <= x < xe, ys <= y < ye (non-empty), truncated.
static inline CellColour area_colour(const TmSampler &sampler, const unsigned char *pixels, int xs,
                                     int xe, int ys, int ye) {
  uint64_t n64 = (uint64_t)(xe - xs) * (uint64_t)(ye - ys);
  if (n64 > SUM_CHUNK) return area_colour_large(sampler, pixels, xs, xe, ys, ye);
  uint32_t sums[4] = {0, 0, 0, 0};
  for (int y = ys; y < ye; ++y)
    for (int x = xs; x < xe; ++x) tm_sampler_add(sampler, pixels, x, y, sums);
  uint32_t n = (uint32_t)n64;
  CellColour c;
  if ((n & (n - 1)) == 0) {
    // Power-of-two blocks (2 x 2 in the show) divide by shifting; same truncated result.
    int k = 0;
    while ((1u << k) < n) ++k;
    c = {(int)(sums[0] >> k), (int)(sums[1] >> k), (int)(sums[2] >> k), (int)(sums[3] >> k)};
  } else {
    c = {(int)(sums[0] / n), (int)(sums[1] / n), (int)(sums[2] / n), (int)(sums[3] / n)};
  }
  return c;
}

// The three kinds of dither source, resolved at compile time in the cell walk. The ordered
// kind works on the canvas's source state, exactly as tm_dither_source's operations do.
enum { KIND_NONE, KIND_ORDERED, KIND_RANDOM };

template <int KIND>
static inline void dither_begin_row(TmOrderedDither *o, int row) {
  if (KIND == KIND_ORDERED) tm_ordered_begin_row(o, row);
}

// The random kind steps the canvas's generator as tm_rand steps its state, and takes
// tm_random_range(0, 255) of the draw.
template <int KIND>
static inline int dither_current(const TmOrderedDither *o, uint32_t *rand_state) {
  if (KIND == KIND_NONE) return 128;
  if (KIND == KIND_ORDERED) return tm_ordered_current(o);
  *rand_state = *rand_state * 214013u + 2531011u;
  return (int)((*rand_state >> 16) & 0x7fff) / 128;
}

template <int KIND>
static inline void dither_advance(TmOrderedDither *o) {
  if (KIND == KIND_ORDERED) tm_ordered_advance(o);
}

// The cells and current colours are written as tm_canvas_set_colour and tm_canvas_plot write
// them.
template <int KIND>
static void walk_cells(const TmConvertJob &w, TmOrderedDither *o) {
  TmCanvas &t = *w.canvas;
  const SurfaceDesc *desc = w.desc;
  const TmSampler sampler = tm_sampler(desc);
  const bool has_alpha = desc->has_alpha != 0;
  const unsigned char *pairs = tm_pair_table();
  int *const tone_colour = t.tone_colour;
  uint32_t *const rand_state = t.rand_state;
  const int64_t h = desc->height;

  for (int r = w.row_first; r <= w.row_last; ++r) {
    dither_begin_row<KIND>(o, r);
    int ys = (int)((r - (int64_t)w.y0) * h / w.nrows);
    int ye = (int)((r - (int64_t)w.y0 + 1) * h / w.nrows);

    for (int c = w.col_first; c <= w.col_last; ++c) {
      int xs = w.xs[c - w.col_first];
      int xe = w.xe[c - w.col_first];

      CellColour px;
      if (w.area) {
        // A surface smaller than the rectangle still gives each cell one pixel.
        px = area_colour(sampler, w.pixels, xs, xe > xs ? xe : xs + 1, ys, ye > ys ? ye : ys + 1);
      } else {
        uint32_t sums[4] = {0, 0, 0, 0};
        tm_sampler_add(sampler, w.pixels, tm_centre(xs, xe), tm_centre(ys, ye), sums);
        px = {(int)sums[0], (int)sums[1], (int)sums[2], (int)sums[3]};
      }

      // Transparent: the cell keeps what it showed and the next cell takes its dither column.
      if (has_alpha && px.a < 2048) continue;

      int V = px.r, m = px.r;
      if (px.g > V) V = px.g;
      if (px.b > V) V = px.b;
      if (px.g < m) m = px.g;
      if (px.b < m) m = px.b;
      int delta = V - m;
      int S = 0, H = 0;
      if (delta != 0) {
        S = delta * 4095 / V;
        // Division truncates toward zero, which the hue of each rule relies on.
        if (px.r == V)
          H = 4096 + (px.g - px.b) * 4096 / delta;
        else if (px.g == V)
          H = 12288 + (px.b - px.r) * 4096 / delta;
        else
          H = 20480 + (px.r - px.g) * 4096 / delta;
      }
      int sector = H >> 12;
      int p = H & 4095;

      int fg, bg, level, d;
      if (w.pair_mode) {
        tone_colour[4] = SECTOR_DARK[sector + 1];
        tone_colour[5] = SECTOR_BRIGHT[sector + 1];
        tone_colour[6] = SECTOR_DARK[sector];
        tone_colour[7] = SECTOR_BRIGHT[sector];
        d = dither_current<KIND>(o, rand_state);
        int v = (V + d / 2) * 31 / 4096;
        d = dither_current<KIND>(o, rand_state);
        int s = (S + d / 2) * 31 / 4096;
        d = dither_current<KIND>(o, rand_state);
        int hh = (p + d) * 15 / 4096;
        int pair = pairs[v * 512 + s * 16 + hh];
        int tf = pair >> 4, tb = pair & 15;
        int J = tm_tone_distance_unchecked(tf, V, S, p);
        int K = tm_tone_distance_unchecked(tb, V, S, p);
        if (K > J) K = J;
        fg = tone_colour[tf];
        bg = tone_colour[tb];
        d = dither_current<KIND>(o, rand_state);
        // 24 * K passes 2^31 for far colours, so unsigned (or 64-bit when it would pass 2^32).
        // J + K is 0 only with a table that was never built.
        if (J + (int64_t)K == 0)
          level = 0;
        else if (K < (int)(0xFFFFFFFFu / 24))
          level = (int)(24u * (uint32_t)K / ((uint32_t)J + (uint32_t)K));
        else
          level = (int)((int64_t)24 * K / ((int64_t)J + K));
      } else {
        bg = 0;
        d = dither_current<KIND>(o, rand_state);
        if (S < 8 * d + 512) {
          d = dither_current<KIND>(o, rand_state);
          fg = GREY_COLOURS[1 + (V + 8 * d) * 2 / 4096];
        } else {
          d = dither_current<KIND>(o, rand_state);
          bool bright = V > 4 * d + 2048;
          d = dither_current<KIND>(o, rand_state);
          int index = (H + 16 * d) / 4096;
          fg = bright ? SECTOR_BRIGHT[index] : SECTOR_DARK[index];
        }
        d = dither_current<KIND>(o, rand_state);
        level = (V + 2 * d) * 10 / 4096;
        d = dither_current<KIND>(o, rand_state);
      }
      unsigned char ch = (unsigned char)DENSITY_RAMP[level * 4 + d / 64];

      if (fg >= 0 && fg <= 15 && bg >= 0 && bg <= 15) {
        t.colours[0] = fg;
        t.colours[1] = bg;
      }
      const ptrdiff_t i = (ptrdiff_t)r * t.grid.columns + c;
      t.grid.characters[i] = ch;
      t.grid.attributes[i] = (unsigned char)((t.colours[1] * 16 + t.colours[0]) & 0xFF);
      dither_advance<KIND>(o);
    }
  }
}

void tm_convert_walk(const TmConvertJob &w) {
  TmOrderedDither *o = w.canvas->ordered;
  switch (w.dither) {
    case TM_DITHER_NONE: walk_cells<KIND_NONE>(w, nullptr); break;
    case TM_DITHER_ORDERED2: walk_cells<KIND_ORDERED>(w, &o[0]); break;
    case TM_DITHER_ORDERED4: walk_cells<KIND_ORDERED>(w, &o[1]); break;
    case TM_DITHER_ORDERED8: walk_cells<KIND_ORDERED>(w, &o[2]); break;
    default: walk_cells<KIND_RANDOM>(w, nullptr); break;
  }
}

// The path tm_convert takes: TM_PATH_AUTO until the first call resolves it.
static int convert_path = TM_PATH_AUTO;

static bool cpu_has_avx2(void) {
#if defined(TM_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// SSE2 is part of every x86-64 processor, and a WebAssembly build runs its kernels through
// WebAssembly SIMD, which the build requires: where they are built they always run.
#if defined(TM_HAVE_SSE2_PATH)
static const int PORTABLE_PATH = TM_PATH_SSE2;
#else
static const int PORTABLE_PATH = TM_PATH_SCALAR;
#endif

int tm_convert_use_path(int path) {
  switch (path) {
    case TM_PATH_AUTO: convert_path = cpu_has_avx2() ? TM_PATH_AVX2 : PORTABLE_PATH; return 1;
    case TM_PATH_REFERENCE:
    case TM_PATH_SCALAR: convert_path = path; return 1;
    case TM_PATH_SSE2:
      if (PORTABLE_PATH != TM_PATH_SSE2) return 0;
      convert_path = path;
      return 1;
    case TM_PATH_AVX2:
      if (!cpu_has_avx2()) return 0;
      convert_path = path;
      return 1;
    default: return 0;
  }
}

int tm_convert_path(void) {
  if (convert_path == TM_PATH_AUTO) tm_convert_use_path(TM_PATH_AUTO);
  return convert_path;
}

// The vector kernels of a path: null for the batched path without them.
static const TmKernels *path_kernels(int path) {
#if defined(TM_HAVE_AVX2_PATH)
  if (path == TM_PATH_AVX2) return tm_kernels_avx2();
#endif
#if defined(TM_HAVE_WASM_KERNELS)
  if (path == TM_PATH_SSE2) return tm_kernels_wasm();
#elif defined(TM_HAVE_SSE2_PATH)
  if (path == TM_PATH_SSE2) return tm_kernels_sse2();
#endif
  (void)path;
  return nullptr;
}

// The set-up of a conversion; false when there is nothing to do.
static bool convert_setup(TmCanvas *t, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                          const void *pixels, TmConvertJob *w) {
  if (!desc || !pixels) return false;
  if (x0 > x1) {
    int tmp = x0;
    x0 = x1;
    x1 = tmp;
  }
  if (y0 > y1) {
    int tmp = y0;
    y0 = y1;
    y1 = tmp;
  }
  // 64-bit block arithmetic: the rectangle may span the whole int range.
  const int64_t ncols = (int64_t)x1 - x0 + 1;
  const int64_t nrows = (int64_t)y1 - y0 + 1;

  // Error diffusion belongs to the symbol fit; the density ramp takes 4 x 4 ordered dither for it.
  const int dither = t->dither == TM_DITHER_DIFFUSE ? TM_DITHER_ORDERED4 : t->dither;
  if (dither < TM_DITHER_NONE || dither > TM_DITHER_RANDOM) return false;

  const int columns = t->grid.columns;
  const int rows = t->grid.rows;
  int *const xs = t->xs;
  int *const xe = t->xe;

  w->canvas = t;
  w->desc = desc;
  w->pixels = (const unsigned char *)pixels;
  w->dither = dither;
  w->pair_mode = t->colour_mode == TM_COLOURS_PAIR;
  w->area = t->sampling == TM_SAMPLE_AREA;
  w->row_first = y0 > 0 ? y0 : 0;
  w->row_last = y1 < rows - 1 ? y1 : rows - 1;
  w->col_first = x0 > 0 ? x0 : 0;
  w->col_last = x1 < columns - 1 ? x1 : columns - 1;
  w->y0 = y0;
  w->nrows = nrows;
  w->xs = xs;
  w->xe = xe;
  if (w->row_first > w->row_last || w->col_first > w->col_last) return false;

  // Every row has the same source columns per cell.
  const int64_t width = desc->width;
  for (int c = w->col_first; c <= w->col_last; ++c) {
    xs[c - w->col_first] = (int)((c - (int64_t)x0) * width / ncols);
    xe[c - w->col_first] = (int)((c - (int64_t)x0 + 1) * width / ncols);
  }
  return true;
}

void tm_convert_into_reference(TmCanvas *t, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                               const void *pixels) {
  TmConvertJob w;
  if (convert_setup(t, x0, y0, x1, y1, desc, pixels, &w)) tm_convert_walk(w);
}

void tm_convert_into(TmCanvas *t, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                     const void *pixels) {
  TmConvertJob w;
  if (!convert_setup(t, x0, y0, x1, y1, desc, pixels, &w)) return;
  const int path = tm_convert_path();
  if (path != TM_PATH_REFERENCE && tm_convert_batched(w, path_kernels(path))) return;
  tm_convert_walk(w);
}
