// tm_convert_local.h -- what the cell walk (tm_convert.cpp), the batched conversion
// (tm_convert_fast.cpp) and its AVX2 kernels (tm_convert_avx2.cpp) share. Private to textmode/.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textmode/internal/tm_canvas_local.h"
#include "textmode/internal/tm_local.h"

// Hue boundaries 0..6: magenta, red, yellow, green, cyan, blue, magenta.
extern const int tm_sector_bright[7];
extern const int tm_sector_dark[7];

// 14 density levels of 4 variants each; level L, variant k is character L * 4 + k.
extern const char tm_density_ramp[57];

// The centre of lo..hi (0 <= lo <= hi), floor((lo + hi) / 2), without forming lo + hi, which
// passes the int range on surfaces wider or taller than 2^30 pixels.
static inline int tm_centre(int lo, int hi) { return lo + (hi - lo) / 2; }

// A conversion's set-up, worked out once per call: what both the walk and the batched path
// need.
struct TmConvertJob {
  TmCanvas *canvas;  // where the cells go, with the options and the state read and left behind
  const SurfaceDesc *desc;
  const unsigned char *pixels;
  int dither;  // TM_DITHER_NONE .. TM_DITHER_RANDOM
  bool pair_mode;
  bool area;
  int row_first, row_last;  // grid rows visited, inclusive
  int col_first, col_last;  // grid columns visited, inclusive
  int y0;
  int64_t nrows;
  const int *xs;  // source columns of each visited cell, indexed by c - col_first
  const int *xe;
};

// Converts into a canvas (the whole of tm_canvas_convert and tm_convert): set-up, then the
// chosen path. The canvas has cells.
void tm_convert_into(TmCanvas *canvas, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                     const void *pixels);

// The same by the cell walk, whatever path is chosen: the reference of the others.
void tm_convert_into_reference(TmCanvas *canvas, int x0, int y0, int x1, int y1,
                               const SurfaceDesc *desc, const void *pixels);

// The plain cell walk of the job: every cell through the sampler, the dither source and the
// canvas's current colours, as tm_canvas_set_colour and tm_canvas_plot would draw it. The
// definition of what a conversion does.
void tm_convert_walk(const TmConvertJob &job);

struct TmKernels;

// The batched conversion of the job with a path's vector kernels (null: none, the portable
// loops), with the same results as the walk. Returns false, having changed nothing, for jobs
// it does not take (the walk then runs).
bool tm_convert_batched(const TmConvertJob &job, const TmKernels *kernels);

// ---- Kernels of the batched path --------------------------------------------------------
// Arrays hold the cells of one grid row; every array is TM_BATCH long so that the vector
// kernels may run over whole groups of 8, reading and writing past n up to the next multiple
// of 8 (what lies there is ignored).
// A row of more cells is worked out in runs of CELL_COLS.
enum { TM_BATCH = CELL_COLS + 8 };

// The linear congruential generator of tm_rand, stepped k draws at once:
// state_k = a[k] * state + c[k].
struct TmRandJump {
  uint32_t a[33];
  uint32_t c[33];
};
const TmRandJump &tm_rand_jump(void);

// Per-tone coefficients of the distance, so that it is three products and no tests:
// dist = wv[t] (V - value)^2 + ws[t] (S - sat)^2 + wh[t] (p - hue)^2.
struct TmToneCoeffs {
  int32_t wv[8], ws[8], wh[8];
  int32_t value[8], sat[8], hue[8];
};
const TmToneCoeffs &tm_tone_coeffs(void);

// What the pair decision needs besides the cells.
struct TmPairArgs {
  const unsigned char *pairs;      // the colour-pair table, readable 3 bytes past its end
  int kind;                        // 0 constant, 1 ordered, 2 random
  int ordered[8];                  // ordered: dither value of written cell k is ordered[k & 7]
  uint32_t *rand_state;            // random: the generator state, advanced by 4 draws per cell
  const unsigned char *pair_attr;  // attribute of each sector * 256 + pair-table byte
  uint32_t sector_colours[8];      // per sector 0..5: the colour of tone t in bits 4t..4t+3
};

// A path's vector kernels (signatures as below); the batched conversion takes each stage
// from here. Built only on x86-64 (CMake chooses the files), so only tm_convert.cpp, which
// picks the path, names them.
typedef void (*TmSample2x2Kernel)(const unsigned char *row0, const unsigned char *row1, int n,
                                  const int pos[4], int32_t *r, int32_t *g, int32_t *b, int32_t *a);
typedef void (*TmCentre2x2Kernel)(const unsigned char *row, int n, const int pos[4], int32_t *r,
                                  int32_t *g, int32_t *b, int32_t *a);
// Column sums of a band of rows of 32-bit pixels: acc[4 x + k] becomes the sum of byte k of
// pixel x over `rows` rows (the first at `first`, each next `pitch` bytes on, pitch possibly
// negative), for x in 0..n-1. rows is 1..257, so that no sum passes 65535. The rows are read
// one after another, each from its start, as they lie in memory.
typedef void (*TmColumnSumsKernel)(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                                   uint16_t *acc);
// Cell sums over column sums such a kernel made: for cells i in 0..n-1, sums[k][i] grows by the
// sum of acc[4 x + k] for x in from[i]..to[i] - 1 (from[i] < to[i]), k 0..3. No sum passes 2^32.
typedef void (*TmCellSumsKernel)(const uint16_t *acc, const int *from, const int *to, int n,
                                 uint32_t *const sums[4]);
typedef void (*TmHsvKernel)(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                            int32_t *S, int32_t *H);
typedef void (*TmDecideKernel)(const TmPairArgs &args, const int32_t *V, const int32_t *S,
                               const int32_t *H, int n, unsigned char *ch, unsigned char *attr,
                               int32_t *key);
struct TmKernels {
  TmSample2x2Kernel sample2x2;
  TmCentre2x2Kernel centre2x2;
  TmHsvKernel hsv;
  TmDecideKernel pair, ink;
  TmColumnSumsKernel column_sums;
  TmCellSumsKernel cell_sums;
};

#if defined(TM_HAVE_AVX2_PATH)
// The AVX2 set (ink decisions by the SSE2 kernel).
const TmKernels *tm_kernels_avx2(void);

// Sums of 2 x 2 blocks of 32-bit pixels with byte-wide channels: cell i covers pixels 2i and
// 2i + 1 of row0 and row1; channel c is 4 x the sum of byte pos[c] of the four pixels (the
// 12-bit mean), or 0 when pos[c] < 0. Reads only those pixels.
void tm_sample2x2_avx2(const unsigned char *row0, const unsigned char *row1, int n,
                       const int pos[4], int32_t *r, int32_t *g, int32_t *b, int32_t *a);
// Centre pixels of 2 x 2 blocks of the same surfaces: cell i takes pixel 2i + 1 of row;
// channel c is 16 x byte pos[c] of it, or 0 when pos[c] < 0.
void tm_centre2x2_avx2(const unsigned char *row, int n, const int pos[4], int32_t *r, int32_t *g,
                       int32_t *b, int32_t *a);
void tm_column_sums_avx2(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                         uint16_t *acc);
// Value, saturation and hue of n cells.
void tm_hsv_avx2(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H);
// Pair-mode decisions of n cells: their characters and attributes, and key = sector * 256 +
// pair-table byte (what the colours left behind follow from).
void tm_pair_avx2(const TmPairArgs &args, const int32_t *V, const int32_t *S, const int32_t *H,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key);
#endif

#if defined(TM_HAVE_SSE2_PATH)
// The SSE2 set.
const TmKernels *tm_kernels_sse2(void);

// The same kernels 4 cells at a time with SSE2 (any x86-64 processor).
void tm_sample2x2_sse2(const unsigned char *row0, const unsigned char *row1, int n,
                       const int pos[4], int32_t *r, int32_t *g, int32_t *b, int32_t *a);
void tm_centre2x2_sse2(const unsigned char *row, int n, const int pos[4], int32_t *r, int32_t *g,
                       int32_t *b, int32_t *a);
void tm_column_sums_sse2(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                         uint16_t *acc);
// Cell sums two columns a step; the AVX2 and WebAssembly sets take it too.
void tm_cell_sums_sse2(const uint16_t *acc, const int *from, const int *to, int n,
                       uint32_t *const sums[4]);
void tm_hsv_sse2(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H);
// Ramp levels of n cells, floor(24 K / (J + K)) (0 where J + K = 0), in double precision.
void tm_levels_sse2(const int32_t *J, const int32_t *K, int n, int32_t *level);
void tm_pair_sse2(const TmPairArgs &args, const int32_t *V, const int32_t *S, const int32_t *H,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key);
// Ink-mode decisions of n cells; key = the foreground. Runs on the AVX2 path too.
void tm_ink_sse2(const TmPairArgs &args, const int32_t *V, const int32_t *S, const int32_t *H,
                 int n, unsigned char *ch, unsigned char *attr, int32_t *key);
#endif

#if defined(TM_HAVE_WASM_KERNELS)
// The WebAssembly set, which a WebAssembly build's SSE2 path takes: these kernels in WebAssembly
// SIMD, the others SSE2 through emscripten's translation.
const TmKernels *tm_kernels_wasm(void);

void tm_hsv_wasm(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H);
void tm_pair_wasm(const TmPairArgs &args, const int32_t *V, const int32_t *S, const int32_t *H,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key);
#endif
