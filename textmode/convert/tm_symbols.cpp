// tm_symbols.cpp -- the symbol fit: each cell takes the symbol and the two colours that best
// match its 4 x 8 samples of the picture, at 16, 256 or 24-bit depth.
//
// A symbol splits its cell into inked and blank parts. For a block symbol each sample is
// wholly one or the other, so the best colours are the means of the inked and of the blank
// samples, and the error (the sum of squared differences, in 12-bit sRGB) is the samples'
// spread about those two means: what the symbol cannot show. Sums over a symbol's samples come
// from per-row tables of the 16 subsets of a row's 4 samples, so a block symbol costs 8 look-ups
// a channel. A glyph of a font (ASCII, box lines) inks parts of samples: its colours are the
// least-squares fit of the samples as coverage x ink + (1 - coverage) x ground, and only the
// glyphs whose ink pattern best follows the cell's lightness get that fit. The sRGB values
// themselves are averaged because a terminal's cells are seen (and screenshotted) that way.
//
// At 16 and 256 colours the few best symbols are tried again with their colours turned into
// palette colours, the nearest in Oklab after the dither's offset, and the symbol whose
// palette colours miss the samples least wins; with shades at 16 colours the cell's mean may
// also be drawn as a shade of two palette colours. Error diffusion carries what a cell's
// colours missed (its mean) on to the cells right of and below it.
#include <math.h>
#include <atomic>
#include <string.h>

#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
#include <emmintrin.h>
#define TM_FIT_SSE2 1
#endif

#include "textmode/internal/tm_fit_local.h"
#include "textmode/internal/tm_palette_local.h"
#include "textmode/internal/tm_threads_local.h"
#include "textmode/textmode.h"

namespace {

// Mask of the samples in rows r0..r1 and columns c0..c1.
constexpr uint32_t rect(int r0, int r1, int c0, int c1) {
  uint32_t m = 0;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) m |= 1u << (r * TM_FIT_SX + c);
  return m;
}

struct BlockGlyph {
  uint32_t code_point;
  uint32_t mask;  // inked samples
  uint32_t sets;  // the sets that include it
};

constexpr uint32_t HALF = TM_SYMBOLS_HALF, QUAD = TM_SYMBOLS_QUAD, EIGHTHS = TM_SYMBOLS_EIGHTHS;

// Space (all ground) first. A symbol and its inverse (upper and lower half) fit alike with the
// colours exchanged, so each shape is listed once.
const BlockGlyph BLOCKS[] = {
    {0x20, 0, 0xFFFFFFFFu},
    {0x2580, rect(0, 3, 0, 3), HALF | QUAD | EIGHTHS},  // upper half
    {0x258C, rect(0, 7, 0, 1), QUAD | EIGHTHS},         // left half
    {0x2598, rect(0, 3, 0, 1), QUAD},                   // quadrant upper left
    {0x259D, rect(0, 3, 2, 3), QUAD},                   // quadrant upper right
    {0x2596, rect(4, 7, 0, 1), QUAD},                   // quadrant lower left
    {0x2597, rect(4, 7, 2, 3), QUAD},                   // quadrant lower right
    {0x259A, rect(0, 3, 0, 1) | rect(4, 7, 2, 3), QUAD},
    {0x2581, rect(7, 7, 0, 3), EIGHTHS},  // lower eighths
    {0x2582, rect(6, 7, 0, 3), EIGHTHS},
    {0x2583, rect(5, 7, 0, 3), EIGHTHS},
    {0x2585, rect(3, 7, 0, 3), EIGHTHS},
    {0x2586, rect(2, 7, 0, 3), EIGHTHS},
    {0x2587, rect(1, 7, 0, 3), EIGHTHS},
    {0x258E, rect(0, 7, 0, 0), EIGHTHS},  // left quarter
    {0x258A, rect(0, 7, 0, 2), EIGHTHS},  // left three quarters
};
constexpr int BLOCK_COUNT = sizeof BLOCKS / sizeof BLOCKS[0];

// Sextants: 2 x 3 parts, rows of 3, 2 and 3 samples. Pattern bit 2 k + c is part (row k,
// column c); patterns 1..62 but the two vertical halves are U+1FB00 onwards.
uint32_t sextant_mask(int p) {
  static const int r0[3] = {0, 3, 5}, r1[3] = {2, 4, 7};
  uint32_t m = 0;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 2; ++c)
      if (p >> (2 * k + c) & 1) m |= rect(r0[k], r1[k], 2 * c, 2 * c + 1);
  return m;
}
uint32_t sextant_code_point(int p) { return 0x1FB00u + (uint32_t)(p - 1 - (p > 21) - (p > 42)); }

// The characters of the density ramp, as font glyphs of the fit.
const char RAMP_CHARS[] = ".:;=tf%$&KSZWXGM@8#";

// What the glyphs of tm_cover_glyphs need besides their coverage.
struct CoverStats {
  float sum_a, aa, ab, bb;  // sums of a, a^2, a(1 - a), (1 - a)^2 with a = cover / 255
  float var_a;              // sum of (a - mean a)^2
  float a[TM_FIT_N];
};
struct CoverTable {
  CoverStats glyph[TM_COVER_GLYPHS];
};

CoverTable cover_make(void) {
  CoverTable t;
  for (int g = 0; g < TM_COVER_GLYPHS; ++g) {
    CoverStats &s = t.glyph[g];
    memset(&s, 0, sizeof s);
    for (int i = 0; i < TM_FIT_N; ++i) {
      const float a = tm_cover_glyphs[g].cover[i] / 255.0f;
      s.a[i] = a;
      s.sum_a += a;
      s.aa += a * a;
      s.ab += a * (1 - a);
      s.bb += (1 - a) * (1 - a);
    }
    s.var_a = s.aa - s.sum_a * s.sum_a / TM_FIT_N;
    if (s.var_a < 1e-3f) s.var_a = 1e-3f;
  }
  return t;
}

// The table, made on first use: once, whichever thread asks first.
CoverTable cover;
TmOnce cover_once;
void cover_fill(void) { cover = cover_make(); }
const CoverStats *cover_table(void) {
  tm_threads_once(&cover_once, cover_fill);
  return cover.glyph;
}

// Look-up tables filled as they are asked for, shared by threads: a bin's value is the same
// whichever thread works it out, so a relaxed load that misses a store made elsewhere only
// works it out again.
template <typename T>
inline T bin_load(const T *table, int bin) {
#if defined(__GNUC__)
  return __atomic_load_n(table + bin, __ATOMIC_RELAXED);
#else
  return table[bin];
#endif
}
template <typename T>
inline void bin_store(T *table, int bin, T value) {
#if defined(__GNUC__)
  __atomic_store_n(table + bin, value, __ATOMIC_RELAXED);
#else
  table[bin] = value;
#endif
}

// 1 / n for the sample counts of a symbol's parts (0 for an empty part).
const double INV[TM_FIT_N + 1] = {
    0,        1.0 / 1,  1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,  1.0 / 6,  1.0 / 7,  1.0 / 8,
    1.0 / 9,  1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15, 1.0 / 16, 1.0 / 17,
    1.0 / 18, 1.0 / 19, 1.0 / 20, 1.0 / 21, 1.0 / 22, 1.0 / 23, 1.0 / 24, 1.0 / 25, 1.0 / 26,
    1.0 / 27, 1.0 / 28, 1.0 / 29, 1.0 / 30, 1.0 / 31, 1.0 / 32};

// The candidates of one conversion.
struct Candidates {
  int blocks;
  uint32_t mask[80];
  uint32_t code_point[80];
  unsigned char cp437[80];  // the code page 437 stand-in of each
  int n1[80];               // inked samples
  // The inked samples as rectangles of rows with the same run of columns (every block symbol
  // inks one run of a row): rect k is corners[4 k .. 4 k + 3] of the cell's summed-area table.
  int rects[80];
  uint8_t corners[80][TM_FIT_SY * 4];
  double inv1[80], inv0[80];  // 1 / the inked and the blank samples (0 for none)
  int covers;
  int cover[TM_COVER_GLYPHS];
  bool shades;
};

void add_block(Candidates *c, uint32_t mask, uint32_t cp) {
  for (int k = 0; k < c->blocks; ++k)
    if (c->mask[k] == mask || c->mask[k] == ~mask) return;
  const int g = c->blocks++;
  c->mask[g] = mask;
  c->code_point[g] = cp;
  c->n1[g] = __builtin_popcount(mask);
  c->inv1[g] = INV[c->n1[g]];
  c->inv0[g] = INV[TM_FIT_N - c->n1[g]];
  c->rects[g] = 0;
  int run_lo = 0, run_hi = 0, first = 0;
  for (int r = 0; r <= TM_FIT_SY; ++r) {
    int lo = 0, hi = 0;
    if (r < TM_FIT_SY) {
      const unsigned nib = mask >> (r * TM_FIT_SX) & 15;
      while (lo < 4 && !(nib >> lo & 1)) ++lo;
      hi = lo;
      while (hi < 4 && (nib >> hi & 1)) ++hi;
      if (hi == lo) lo = hi = 0;
    }
    if (r > 0 && lo == run_lo && hi == run_hi) continue;
    if (r > 0 && run_hi > run_lo) {
      // Rows first .. r - 1, columns run_lo .. run_hi - 1.
      uint8_t *q = c->corners[g] + 4 * c->rects[g]++;
      q[0] = (uint8_t)(r * (TM_FIT_SX + 1) + run_hi);
      q[1] = (uint8_t)(first * (TM_FIT_SX + 1) + run_lo);
      q[2] = (uint8_t)(first * (TM_FIT_SX + 1) + run_hi);
      q[3] = (uint8_t)(r * (TM_FIT_SX + 1) + run_lo);
    }
    run_lo = lo;
    run_hi = hi;
    first = r;
  }
}

void candidates_make(uint32_t sets, int depth, Candidates *c) {
  c->blocks = 0;
  c->covers = 0;
  for (int k = 0; k < BLOCK_COUNT; ++k)
    if (BLOCKS[k].sets & sets) add_block(c, BLOCKS[k].mask, BLOCKS[k].code_point);
  if (sets & TM_SYMBOLS_SEXTANT)
    for (int p = 1; p < 63; ++p)
      if (p != 21 && p != 42) add_block(c, sextant_mask(p), sextant_code_point(p));
  for (int g = 0; g < TM_COVER_GLYPHS; ++g) {
    const uint32_t cp = tm_cover_glyphs[g].code_point;
    bool take = false;
    if ((sets & TM_SYMBOLS_ASCII) && cp < 0x80) take = true;
    if ((sets & TM_SYMBOLS_RAMP) && cp < 0x80 && strchr(RAMP_CHARS, (int)cp)) take = true;
    if ((sets & TM_SYMBOLS_LINE) && cp >= 0x2500) take = true;
    if (take) c->cover[c->covers++] = g;
  }
  // Shades mix two colours evenly: at 24-bit a plain colour does that better.
  c->shades = (sets & TM_SYMBOLS_SHADE) && depth != 24;
}

// A code page 437 stand-in for a block mask: space, the halves or the full block, whichever
// differs from it in fewest samples.
unsigned char cp437_standin(uint32_t mask) {
  static const struct {
    uint32_t m;
    unsigned char ch;
  } K[] = {{0, ' '},
           {rect(0, 3, 0, 3), 0xDF},
           {rect(4, 7, 0, 3), 0xDC},
           {rect(0, 7, 0, 1), 0xDD},
           {rect(0, 7, 2, 3), 0xDE},
           {0xFFFFFFFFu, 0xDB}};
  int best = 0, best_d = 99;
  for (int k = 0; k < 6; ++k) {
    const int d = __builtin_popcount(K[k].m ^ mask);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return K[best].ch;
}

unsigned char cp437_of(uint32_t cp, uint32_t mask, bool block) {
  if (cp < 0x80) return (unsigned char)cp;
  switch (cp) {
    case 0x2591: return 0xB0;
    case 0x2592: return 0xB1;
    case 0x2593: return 0xB2;
    case 0x2500: return 0xC4;
    case 0x2502: return 0xB3;
    case 0x250C: return 0xDA;
    case 0x2510: return 0xBF;
    case 0x2514: return 0xC0;
    case 0x2518: return 0xD9;
    case 0x253C: return 0xC5;
    case 0x2571: return '/';
    case 0x2572: return '\\';
    case 0x2573: return 'X';
    default: return block ? cp437_standin(mask) : '#';
  }
}

// Red, green, blue and alpha (or a spare lane): one vector where the compiler has them.
#if defined(__GNUC__)
typedef int32_t Lanes __attribute__((vector_size(16)));
inline int32_t lane(const Lanes &a, int k) { return a[k]; }
inline void lane_set(Lanes &a, int k, int32_t v) { a[k] = v; }
#else
struct Lanes {
  int32_t v[4];
};
inline int32_t lane(const Lanes &a, int k) { return a.v[k]; }
inline void lane_set(Lanes &a, int k, int32_t v) { a.v[k] = v; }
inline Lanes operator+(const Lanes &a, const Lanes &b) {
  Lanes s;
  for (int k = 0; k < 4; ++k) s.v[k] = a.v[k] + b.v[k];
  return s;
}
inline Lanes operator-(const Lanes &a, const Lanes &b) {
  Lanes s;
  for (int k = 0; k < 4; ++k) s.v[k] = a.v[k] - b.v[k];
  return s;
}
#endif

// 1 / (rows x width) is kept for widths below this.
enum { INV_WIDTHS = 16 };

#if defined(__GNUC__)
typedef float Floats __attribute__((vector_size(16)));
typedef double Doubles __attribute__((vector_size(16)));
inline void lane_set(Floats &a, int k, float v) { a[k] = v; }
// A sample's four sums as means in 12-bit units, rounded: sum x unit x inv + 0.5, truncated
// (the sums stay below 2^31, so they convert to float as their unsigned values do).
inline Lanes means_of(const uint32_t *acc, const Floats &unit, float inv) {
  Lanes a;
  memcpy(&a, acc, sizeof a);
  const Floats m = __builtin_convertvector(a, Floats) * unit * inv + 0.5f;
  return __builtin_convertvector(m, Lanes);
}
#else
struct Floats {
  float v[4];
};
inline void lane_set(Floats &a, int k, float v) { a.v[k] = v; }
inline Lanes means_of(const uint32_t *acc, const Floats &unit, float inv) {
  Lanes a;
  for (int k = 0; k < 4; ++k) a.v[k] = (int32_t)((float)acc[k] * unit.v[k] * inv + 0.5f);
  return a;
}
#endif

// Adds one picture row's bytes to the sums of nx samples: sample j sums the 4 bytes of each of
// pixels x0[j] .. x0[j] + w[j] - 1 into acc[4 j .. 4 j + 3].
void add_plain_row(const unsigned char *row, const int *x0, const int *w, int nx, uint32_t *acc) {
  for (int j = 0; j < nx; ++j) {
    const unsigned char *p = row + (ptrdiff_t)x0[j] * 4;
#if defined(TM_FIT_SSE2)
    const __m128i zero = _mm_setzero_si128();
    __m128i s = zero;
    int x = w[j];
    for (; x >= 2; x -= 2, p += 8) {
      const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), zero);
      s = _mm_add_epi32(s, _mm_add_epi32(_mm_unpacklo_epi16(b, zero), _mm_unpackhi_epi16(b, zero)));
    }
    if (x) {
      int32_t v;
      memcpy(&v, p, sizeof v);
      const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
      s = _mm_add_epi32(s, _mm_unpacklo_epi16(b, zero));
    }
    __m128i *o = (__m128i *)(acc + 4 * j);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), s));
#elif defined(__GNUC__)
    typedef uint8_t Bytes __attribute__((vector_size(4)));
    Lanes a, s{};
    for (int x = w[j]; x > 0; --x, p += 4) {
      Bytes b;
      memcpy(&b, p, sizeof b);
      s += __builtin_convertvector(b, Lanes);
    }
    memcpy(&a, acc + 4 * j, sizeof a);
    a += s;
    memcpy(acc + 4 * j, &a, sizeof a);
#else
    uint32_t s[4] = {0, 0, 0, 0};
    for (int x = w[j]; x > 0; --x, p += 4)
      for (int k = 0; k < 4; ++k) s[k] += p[k];
    for (int k = 0; k < 4; ++k) acc[4 * j + k] += s[k];
#endif
  }
}

// Channel weights of the error (red, green, blue).
const double W[3] = {1.0, 1.0, 1.0};

// What each block candidate's colours explain of the cell: per channel, (inked sum)^2 / inked
// + (blank sum)^2 / blank, summed over the channels in order. sums[g] holds candidate g's
// inked sums, total the cell's; inv1 and inv0 the reciprocals of its sample counts.
void block_scores(const Lanes *sums, const Lanes &total, const double *inv1, const double *inv0,
                  int n, double *score) {
  int g = 0;
#if defined(__GNUC__)
  // Two candidates at once, each the same operations in the same order as one alone.
  for (; g + 2 <= n; g += 2) {
    const Doubles i1 = {inv1[g], inv1[g + 1]}, i0 = {inv0[g], inv0[g + 1]};
    Doubles s = {0, 0};
    for (int k = 0; k < 3; ++k) {
      const Doubles a = {(double)sums[g][k], (double)sums[g + 1][k]};
      const Doubles b = {(double)(total[k] - sums[g][k]), (double)(total[k] - sums[g + 1][k])};
      s += W[k] * (a * a * i1 + b * b * i0);
    }
    score[g] = s[0];
    score[g + 1] = s[1];
  }
#endif
  for (; g < n; ++g) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      const double a = lane(sums[g], k), b = (double)(lane(total, k) - lane(sums[g], k));
      s += W[k] * (a * a * inv1[g] + b * b * inv0[g]);
    }
    score[g] = s;
  }
}

struct Cell {
  int32_t x[3][TM_FIT_N];  // 12-bit samples per channel
  int64_t T[3];            // sums
  double Q;                // the errors' common part (0: left out)
};

// A candidate of one cell: a symbol with its best unquantised colours and error.
struct Fit {
  double err;
  int kind;  // 0 block, 1 cover glyph, 2 shade
  int index;
  float fg[3], bg[3];  // 12-bit
};

// Keeps the k best (smallest err) of what it is given, sorted: errors and indices.
inline void keep(double *err, int *idx, int *n, int k, double e, int i) {
  int at;
  if (*n < k) {
    at = (*n)++;
  } else {
    at = k - 1;
    if (err[at] <= e) return;
  }
  while (at > 0 && err[at - 1] > e) {
    err[at] = err[at - 1];
    idx[at] = idx[at - 1];
    --at;
  }
  err[at] = e;
  idx[at] = i;
}

inline int clamp12(float v) { return v < 0 ? 0 : v > 4095 ? 4095 : (int)(v + 0.5f); }
// 12-bit channels are 16 x the 8-bit ones, as the sampler makes them (255 is 4080).
inline int to8(float v12) {
  const int v = (clamp12(v12) + 8) >> 4;
  return v > 255 ? 255 : v;
}

// A colour at the target's depth, from a 12-bit colour plus a dither offset (12-bit units).
// The 6-bit bin of a 12-bit colour, for the look-up tables of nearest colours: a colour is
// matched as its bin's value, within 2 steps of 255 of its own, far finer than the palettes'
// own steps (the grey ramp's are 10). Bin k stands for k x 4095 / 63, so that black and white
// are matched as themselves (near black Oklab tells 2 steps from 0).
inline int bin6(int r, int g, int b) { return (r >> 6) << 12 | (g >> 6) << 6 | (b >> 6); }
inline int bin_centre(int bin, int shift) { return (bin >> shift & 63) * 65; }

// Nearest xterm 256 colours by bin, filled as they are asked for (0: not yet).
uint8_t near256[TM_FIT_BINS];

// Writes near256 through once in the process, keeping what it holds (an atomic or of 0 a page,
// safe beside threads that read and fill it): its pages are then in memory before a fit's
// threads fill it, whose page faults taken all at once contend, as the canvas's 16-colour
// look-ups' do.
void near256_write_through(void) {
#if defined(__GNUC__)
  for (size_t i = 0; i < sizeof near256; i += 4096)
    __atomic_fetch_or(near256 + i, (uint8_t)0, __ATOMIC_RELAXED);
#endif
}
TmOnce near256_written;

uint32_t quantise(const TmFitTarget *t, const float c[3], float offset, float out12[3]) {
  const int r = clamp12(c[0] + offset), g = clamp12(c[1] + offset), b = clamp12(c[2] + offset);
  const int bin = bin6(r, g, b);
  int index;
  const uint8_t *rgb;
  if (t->depth == 256) {
    index = bin_load(near256, bin);
    if (!index) {
      index = tm_xterm256_nearest(bin_centre(bin, 12), bin_centre(bin, 6), bin_centre(bin, 0));
      bin_store(near256, bin, (uint8_t)index);
    }
    rgb = tm_xterm256_rgb[index];
  } else {
    int known = bin_load(t->near16, bin);
    if (!known) {
      known = 1 + tm_palette16_nearest(t->palette,
                                       tm_lab_from_rgb12(bin_centre(bin, 12), bin_centre(bin, 6),
                                                         bin_centre(bin, 0)));
      bin_store(t->near16, bin, (uint8_t)known);
    }
    index = known - 1;
    rgb = t->palette->rgb[index];
  }
  for (int k = 0; k < 3; ++k) out12[k] = rgb[k] * 16.0f;
  return tm_fit_colour(index, rgb[0], rgb[1], rgb[2]);
}

// The shades of two palette colours at 16 colours: 1/4, 1/2, 3/4 of the first over the second.
struct Mix {
  TmLab lab;
  float rgb12[3];
  uint8_t fg, bg;
  uint32_t code_point;
};
enum { MIXES = 16 + 120 * 3 };
struct Mixes {
  int n;
  Mix m[MIXES];
  // Their Oklab as three rows, for the search of the nearest (a multiple of 4 long; the
  // entries past n are infinitely far).
  float L[MIXES], a[MIXES], b[MIXES];
};

// The index of the mix nearest to lab: the first of the nearest, by the distance as
// tm_lab_distance2 computes it.
int mixes_nearest(const Mixes *mx, const TmLab &lab) {
  float d[MIXES];
#if defined(__GNUC__)
  // Four at once, each the same operations in the same order as one alone.
  const Floats L = {lab.L, lab.L, lab.L, lab.L}, A = {lab.a, lab.a, lab.a, lab.a},
               B = {lab.b, lab.b, lab.b, lab.b};
  for (int k = 0; k < mx->n; k += 4) {
    Floats l, a, b;
    memcpy(&l, mx->L + k, sizeof l);
    memcpy(&a, mx->a + k, sizeof a);
    memcpy(&b, mx->b + k, sizeof b);
    const Floats dL = L - l, da = A - a, db = B - b;
    const Floats e = dL * dL + da * da + db * db;
    memcpy(d + k, &e, sizeof e);
  }
#else
  for (int k = 0; k < mx->n; ++k) {
    const TmLab m = {mx->L[k], mx->a[k], mx->b[k]};
    d[k] = tm_lab_distance2(lab, m);
  }
#endif
  // The first of the least: the least found four lanes at a time, then its first place.
  float least = 1e30f;
  int k = 0;
#if defined(__GNUC__)
  Floats m = {1e30f, 1e30f, 1e30f, 1e30f};
  for (; k + 4 <= mx->n; k += 4) {
    Floats e;
    memcpy(&e, d + k, sizeof e);
    m = e < m ? e : m;
  }
  for (int j = 0; j < 4; ++j) least = m[j] < least ? m[j] : least;
#endif
  for (; k < mx->n; ++k) least = d[k] < least ? d[k] : least;
  if (!(least < 1e30f)) return 0;
  for (k = 0; d[k] != least; ++k) {}
  return k;
}

void mixes_make(const TmPalette16 *p, Mixes *mx) {
  mx->n = 0;
  static const float LEVEL[3] = {0.25f, 0.5f, 0.75f};
  static const uint32_t SHADE[3] = {0x2591, 0x2592, 0x2593};
  for (int i = 0; i < 16; ++i) {
    Mix &m = mx->m[mx->n++];
    m.fg = m.bg = (uint8_t)i;
    m.code_point = 0x20;
    for (int k = 0; k < 3; ++k) m.rgb12[k] = p->rgb[i][k] * 16.0f;
    m.lab = p->lab[i];
  }
  for (int i = 0; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j)
      for (int l = 0; l < 3; ++l) {
        Mix &m = mx->m[mx->n++];
        m.fg = (uint8_t)i;
        m.bg = (uint8_t)j;
        m.code_point = SHADE[l];
        float rgb8[3];
        for (int k = 0; k < 3; ++k) {
          rgb8[k] = LEVEL[l] * p->rgb[i][k] + (1 - LEVEL[l]) * p->rgb[j][k];
          m.rgb12[k] = rgb8[k] * 16.0f;
        }
        m.lab = tm_lab_from_rgb12(clamp12(m.rgb12[0]), clamp12(m.rgb12[1]), clamp12(m.rgb12[2]));
      }
  for (int k = 0; k < MIXES; ++k) {
    mx->L[k] = k < mx->n ? mx->m[k].lab.L : 1e30f;
    mx->a[k] = k < mx->n ? mx->m[k].lab.a : 0;
    mx->b[k] = k < mx->n ? mx->m[k].lab.b : 0;
  }
}

TmPalette16 console_palette(void) {
  TmPalette16 p;
  memcpy(p.rgb, tm_palette16_builtin(TM_PALETTE_CONSOLE), sizeof p.rgb);
  tm_palette16_prepare(&p);
  return p;
}

// The console palette's colour nearest to a 24-bit colour, by 4-bit bins filled as asked for
// (1 + the index; 0: not yet known).
TmPalette16 console;
TmOnce console_once;
void console_fill(void) { console = console_palette(); }

int console_nearest(uint32_t rgb) {
  static uint8_t table[4096];
  tm_threads_once(&console_once, console_fill);
  const int bin = (int)((rgb >> 12 & 0xF00) | (rgb >> 8 & 0xF0) | (rgb >> 4 & 0xF));
  int known = bin_load(table, bin);
  if (!known) {
    known =
        1 + tm_palette16_nearest(
                &console, tm_lab_from_rgb8((bin >> 8) * 17, (bin >> 4 & 15) * 17, (bin & 15) * 17));
    bin_store(table, bin, (uint8_t)known);
  }
  return known - 1;
}

void put_cell(const TmFitTarget *t, int c, int r, uint32_t cp, unsigned char ch, uint32_t fg,
              uint32_t bg) {
  const size_t i = (size_t)r * (size_t)t->stride + (size_t)c;
  t->symbols[i] = cp;
  t->fg[i] = fg;
  t->bg[i] = bg;
  t->characters[i] = ch;
  // The console colours nearest to the cell's own, for users of the attribute bytes alone.
  int fi, bi;
  if (t->depth == 16) {
    fi = (int)(fg >> 24);
    bi = (int)(bg >> 24);
  } else {
    fi = console_nearest(fg);
    bi = console_nearest(bg);
  }
  t->attributes[i] = (unsigned char)(tm_terminal_index[bi] << 4 | tm_terminal_index[fi]);
}

// What every thread of one conversion reads, made once by the calling thread, and the count
// of the rows handed out.
struct FitJob {
  const TmFitTarget *t;
  const SurfaceDesc *desc;
  const unsigned char *pixels;
  TmSampler sm;
  const Candidates *cand;
  const unsigned char *cover_cp437;
  const Mixes *mixes;
  const CoverStats *cover;
  int y0;
  int64_t nrows;
  int col_first, col_last, nx;
  int pos[4];
  bool present[4];
  bool bytes_rgba, plain, diffuse;
  const TmOrderedDither *ord;
  float spread;
  int row_first, row_count;
  std::atomic<int> rows_taken;  // rows given to a thread so far
};

// Fits the cells of rows row_begin .. row_end - 1, columns col_first .. col_last, with room for
// a row of cells' sample sums. A row's cells depend on the rows before it only through error
// diffusion and the random generator, and a conversion with either runs on one thread.
void fit_rows(const FitJob &job, int row_begin, int row_end, uint32_t *sample_sums) {
  const TmFitTarget *t = job.t;
  const SurfaceDesc *desc = job.desc;
  const unsigned char *pixels = job.pixels;
  const TmSampler &sm = job.sm;
  const Candidates &cand = *job.cand;
  const unsigned char *cover_cp437 = job.cover_cp437;
  const Mixes &mixes = *job.mixes;
  const CoverStats *cover_stats = job.cover;
  const int y0 = job.y0;
  const int64_t nrows = job.nrows;
  const int col_first = job.col_first, col_last = job.col_last, nx = job.nx;
  const int h = desc->height;
  const int *pos = job.pos;
  const bool *present = job.present;
  const bool bytes_rgba = job.bytes_rgba, plain = job.plain, diffuse = job.diffuse;
  const TmOrderedDither *ord = job.ord;
  const float spread = job.spread;
  const int dw = (col_last - col_first + 1) + 2;
  int32_t *err_this = t->diffuse, *err_next = t->diffuse + dw * 3;
  if (diffuse) memset(t->diffuse, 0, sizeof(int32_t) * (size_t)dw * 6);

  Cell cell;
  for (int r = row_begin; r < row_end; ++r) {
    int sy[TM_FIT_SY + 1];
    for (int k = 0; k <= TM_FIT_SY; ++k) {
      const int64_t kk = (int64_t)(r - y0) * TM_FIT_SY + k;
      sy[k] = (int)(kk * h / (nrows * TM_FIT_SY));
    }
    if (diffuse) {
      int32_t *s = err_this;
      err_this = err_next;
      err_next = s;
      memset(err_next, 0, sizeof(int32_t) * (size_t)dw * 3);
    }
    // The samples of the whole row of cells, one band of picture rows per sample row: each
    // picture row is read once (and more often only where the picture has fewer rows than
    // samples), left to right.
    float inv_rows[TM_FIT_SY];
    for (int sr = 0; sr < TM_FIT_SY; ++sr) {
      int ya = sy[sr], yb = sy[sr + 1];
      if (yb <= ya) yb = ya + 1;
      if (ya >= h) {
        ya = h - 1;
        yb = h;
      }
      inv_rows[sr] = 1.0f / (float)(yb - ya);
      uint32_t *acc = sample_sums + (size_t)sr * nx * 4;
      memset(acc, 0, sizeof(uint32_t) * (size_t)nx * 4);
      for (int y = ya; y < yb; ++y) {
        const unsigned char *row = pixels + (ptrdiff_t)y * sm.pitch;
        if (plain) {
          add_plain_row(row, t->sample_x0, t->sample_w, nx, acc);
        } else if (bytes_rgba) {
          for (int j = 0; j < nx; ++j) {
            const unsigned char *p = row + (ptrdiff_t)t->sample_x0[j] * 4;
            uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int x = t->sample_w[j]; x > 0; --x, p += 4) {
              a0 += p[pos[0]];
              a1 += p[pos[1]];
              a2 += p[pos[2]];
              a3 += p[pos[3]];
            }
            uint32_t *o = acc + 4 * j;
            o[0] += a0;
            o[1] += a1;
            o[2] += a2;
            o[3] += a3;
          }
        } else {
          for (int j = 0; j < nx; ++j) {
            uint32_t sums[4] = {0, 0, 0, 0};
            for (int x = t->sample_x0[j], e = x + t->sample_w[j]; x < e; ++x)
              tm_sampler_add(sm, pixels, x, y, sums);
            for (int k = 0; k < 4; ++k) acc[4 * j + k] += sums[k];
          }
        }
      }
    }
    // Bytes count 16 to the 12-bit unit; a channel that is not there counts nothing.
    Floats unit;
    for (int k = 0; k < 4; ++k) lane_set(unit, k, !bytes_rgba ? 1.0f : present[k] ? 16.0f : 0.0f);
    // 1 / the rows and columns of a sample, by its width (a division a sample would cost as
    // much as the rest of the cell's fit): the same quotients, made once a row of cells.
    float inv_w[TM_FIT_SY][INV_WIDTHS];
    for (int sr = 0; sr < TM_FIT_SY; ++sr)
      for (int k = 1; k < INV_WIDTHS; ++k) inv_w[sr][k] = inv_rows[sr] / (float)k;
    for (int c = col_first; c <= col_last; ++c) {
      const int cx = c - col_first;
      // The samples' means, rounded: red, green, blue and alpha side by side.
      Lanes xs[TM_FIT_N];
      uint32_t alpha = 0;
      for (int sr = 0; sr < TM_FIT_SY; ++sr) {
        const uint32_t *acc = sample_sums + ((size_t)sr * nx + (size_t)cx * TM_FIT_SX) * 4;
        for (int sc = 0; sc < TM_FIT_SX; ++sc, acc += 4) {
          const int sw = t->sample_w[cx * TM_FIT_SX + sc];
          const float inv = sw < INV_WIDTHS ? inv_w[sr][sw] : inv_rows[sr] / (float)sw;
          const int i = sr * TM_FIT_SX + sc;
          xs[i] = means_of(acc, unit, inv);
          alpha += (uint32_t)lane(xs[i], 3);
        }
      }
      if (desc->has_alpha && alpha / TM_FIT_N < 2048) continue;
      if (diffuse) {
        for (int k = 0; k < 3; ++k) {
          const int32_t e = err_this[(cx + 1) * 3 + k] / 16;
          if (!e) continue;
          for (int i = 0; i < TM_FIT_N; ++i) {
            const int32_t v = lane(xs[i], k) + e;
            lane_set(xs[i], k, v < 0 ? 0 : v > 4095 ? 4095 : v);
          }
        }
      }
      // The cell's summed-area table: sat[r * 5 + c] sums rows 0 .. r - 1, columns 0 .. c - 1.
      Lanes sat[(TM_FIT_SY + 1) * (TM_FIT_SX + 1)];
      for (int sc = 0; sc <= TM_FIT_SX; ++sc) sat[sc] = Lanes{};
      for (int sr = 0; sr < TM_FIT_SY; ++sr) {
        Lanes run{};
        Lanes *above = sat + sr * (TM_FIT_SX + 1), *here = above + TM_FIT_SX + 1;
        here[0] = Lanes{};
        for (int sc = 0; sc < TM_FIT_SX; ++sc) {
          run = run + xs[sr * TM_FIT_SX + sc];
          here[sc + 1] = above[sc + 1] + run;
        }
      }
      const Lanes total = sat[(TM_FIT_SY + 1) * (TM_FIT_SX + 1) - 1];
      // Every candidate's error is the samples' sum of squares less what its colours explain;
      // the sum of squares is the same for all of them, so it is left out (errors are then
      // negative, and compare as before).
      for (int k = 0; k < 3; ++k) cell.T[k] = lane(total, k);
      cell.Q = 0;
      if (cand.covers)
        for (int i = 0; i < TM_FIT_N; ++i)
          for (int k = 0; k < 3; ++k) cell.x[k][i] = lane(xs[i], k);

      // Block symbols: each inks rectangles of samples, summed from the table.
      enum { KEEP = 3 };
      Fit best[KEEP + 1];
      int nbest = 0;
      {
        Lanes sums[80];
        for (int g = 0; g < cand.blocks; ++g) {
          Lanes S1{};
          const uint8_t *q = cand.corners[g];
          for (int k = cand.rects[g]; k > 0; --k, q += 4)
            S1 = S1 + (sat[q[0]] + sat[q[1]]) - (sat[q[2]] + sat[q[3]]);
          sums[g] = S1;
        }
        double score[80];
        block_scores(sums, total, cand.inv1, cand.inv0, cand.blocks, score);
        double kerr[KEEP];
        int kidx[KEEP], nk = 0;
        if (cand.blocks <= 32) {
          // The least errors in turn, the first of equals first (as keep orders them), by
          // passes without branches to mispredict.
          double e[32];
          for (int g = 0; g < cand.blocks; ++g) e[g] = cell.Q - score[g];
          uint32_t taken = 0;
          for (; nk < KEEP && nk < cand.blocks; ++nk) {
            int at = -1;
            double least = 0;
            for (int g = 0; g < cand.blocks; ++g) {
              const bool better = !(taken >> g & 1) && (at < 0 || e[g] < least);
              at = better ? g : at;
              least = better ? e[g] : least;
            }
            taken |= 1u << at;
            kerr[nk] = least;
            kidx[nk] = at;
          }
        } else {
          for (int g = 0; g < cand.blocks; ++g) {
            const double e = cell.Q - score[g];
            if (nk == KEEP && kerr[KEEP - 1] <= e) continue;
            keep(kerr, kidx, &nk, KEEP, e, g);
          }
        }
        for (int j = 0; j < nk; ++j) {
          Fit &f = best[nbest++];
          const int g = kidx[j];
          f.err = kerr[j];
          f.kind = 0;
          f.index = g;
          const int n1 = cand.n1[g], n0 = TM_FIT_N - n1;
          for (int k = 0; k < 3; ++k) {
            const float s0 = (float)(cell.T[k] - lane(sums[g], k));
            f.fg[k] = n1 ? (float)lane(sums[g], k) / n1 : s0 / n0;
            f.bg[k] = n0 ? s0 / n0 : f.fg[k];
          }
        }
      }
      // Font glyphs: the one whose ink best follows the cell's lightness, fitted in colour.
      if (cand.covers) {
        int32_t y[TM_FIT_N];
        float ymean = 0;
        for (int i = 0; i < TM_FIT_N; ++i) {
          y[i] = (cell.x[0][i] * 2 + cell.x[1][i] * 5 + cell.x[2][i]) >> 3;
          ymean += (float)y[i];
        }
        ymean /= TM_FIT_N;
        int gbest = -1;
        float ebest = -1;
        for (int k = 0; k < cand.covers; ++k) {
          const CoverStats &s = cover_stats[cand.cover[k]];
          float dot = 0;
          for (int i = 0; i < TM_FIT_N; ++i) dot += s.a[i] * (float)y[i];
          const float cov = dot - s.sum_a * ymean;
          const float explained = cov * cov / s.var_a;
          if (explained > ebest) {
            ebest = explained;
            gbest = cand.cover[k];
          }
        }
        const CoverStats &s = cover_stats[gbest];
        // Least squares: [aa ab; ab bb] [f; b] = [sum a x; sum (1 - a) x] per channel.
        const double det = (double)s.aa * s.bb - (double)s.ab * s.ab;
        Fit f;
        f.kind = 1;
        f.index = gbest;
        double resid = cell.Q;
        for (int k = 0; k < 3; ++k) {
          double sx1 = 0;
          for (int i = 0; i < TM_FIT_N; ++i) sx1 += s.a[i] * cell.x[k][i];
          const double sx0 = (double)cell.T[k] - sx1;
          double fg, bg;
          if (det > 1e-6) {
            fg = (sx1 * s.bb - sx0 * s.ab) / det;
            bg = (sx0 * s.aa - sx1 * s.ab) / det;
          } else {
            fg = bg = (double)cell.T[k] / TM_FIT_N;
          }
          f.fg[k] = (float)fg;
          f.bg[k] = (float)bg;
          resid -= W[k] * (fg * sx1 + bg * sx0);
        }
        f.err = resid;
        // Among the blocks by its error.
        int at = nbest < KEEP + 1 ? nbest++ : KEEP;
        while (at > 0 && best[at - 1].err > f.err) {
          if (at < KEEP + 1) best[at] = best[at - 1];
          --at;
        }
        best[at] = f;
      }

      // The dither value of this cell.
      float offset = 0;
      if (t->depth != 24 && !diffuse) {
        int d = 128;
        if (ord)
          d = ord->table[(r & ord->mask) * (ord->mask + 1) + (c & ord->mask)];
        else if (t->dither == TM_DITHER_RANDOM) {
          *t->rand_state = *t->rand_state * 214013u + 2531011u;
          d = (int)((*t->rand_state >> 16) & 0x7fff) >> 7;
        }
        offset = (d - 127.5f) / 256.0f * spread;
      }

      uint32_t out_cp, out_fg, out_bg;
      unsigned char out_ch;
      float shown[3];  // the cell's mean as shown, for diffusion
      if (t->depth == 24) {
        const Fit &f = best[0];
        out_cp = f.kind == 0 ? cand.code_point[f.index] : tm_cover_glyphs[f.index].code_point;
        out_ch = f.kind == 0 ? cand.cp437[f.index] : cover_cp437[f.index];
        out_fg = tm_fit_colour(0, to8(f.fg[0]), to8(f.fg[1]), to8(f.fg[2]));
        out_bg = tm_fit_colour(0, to8(f.bg[0]), to8(f.bg[1]), to8(f.bg[2]));
        for (int k = 0; k < 3; ++k) shown[k] = 0;
      } else {
        double best_err = 1e300;
        out_cp = 0x20;
        out_ch = ' ';
        out_fg = out_bg = 0;
        for (int k = 0; k < 3; ++k) shown[k] = (float)cell.T[k] / TM_FIT_N;
        for (int b = 0; b < nbest; ++b) {
          const Fit &f = best[b];
          float qf[3], qb[3];
          const uint32_t cf = quantise(t, f.fg, offset, qf);
          const uint32_t cb = quantise(t, f.bg, offset, qb);
          double e = f.err, dm[3];
          if (f.kind == 0) {
            const int n1 = cand.n1[f.index], n0 = TM_FIT_N - n1;
            for (int k = 0; k < 3; ++k) {
              const double df = f.fg[k] - qf[k], db = f.bg[k] - qb[k];
              e += W[k] * (n1 * df * df + n0 * db * db);
              dm[k] = (n1 * qf[k] + n0 * qb[k]) / TM_FIT_N;
            }
          } else {
            const CoverStats &s = cover_stats[f.index];
            for (int k = 0; k < 3; ++k) {
              const double df = f.fg[k] - qf[k], db = f.bg[k] - qb[k];
              e += W[k] * (s.aa * df * df + 2 * s.ab * df * db + s.bb * db * db);
              dm[k] = (s.sum_a * qf[k] + (TM_FIT_N - s.sum_a) * qb[k]) / TM_FIT_N;
            }
          }
          if (e < best_err) {
            best_err = e;
            if (f.kind == 0) {
              out_cp = cand.code_point[f.index];
              out_ch = cand.cp437[f.index];
            } else {
              out_cp = tm_cover_glyphs[f.index].code_point;
              out_ch = cover_cp437[f.index];
            }
            out_fg = cf;
            out_bg = cb;
            for (int k = 0; k < 3; ++k) shown[k] = (float)dm[k];
          }
        }
        if (mixes.n) {
          // The cell's mean as a shade of two palette colours.
          float m[3];
          for (int k = 0; k < 3; ++k) m[k] = (float)cell.T[k] / TM_FIT_N + offset;
          const int bin = bin6(clamp12(m[0]), clamp12(m[1]), clamp12(m[2]));
          int known = bin_load(t->mix16, bin);
          if (!known) {
            const TmLab lab =
                tm_lab_from_rgb12(bin_centre(bin, 12), bin_centre(bin, 6), bin_centre(bin, 0));
            known = mixes_nearest(&mixes, lab) + 1;
            bin_store(t->mix16, bin, (uint16_t)known);
          }
          const int mb = known - 1;
          const Mix &mx = mixes.m[mb];
          double spread_err = cell.Q, e = 0;
          for (int k = 0; k < 3; ++k) {
            const double mean = (double)cell.T[k] / TM_FIT_N;
            spread_err -= W[k] * mean * mean * TM_FIT_N;
            const double d = mean - mx.rgb12[k];
            e += W[k] * TM_FIT_N * d * d;
          }
          e += spread_err;
          if (e < best_err) {
            best_err = e;
            out_cp = mx.code_point;
            out_ch = cp437_of(out_cp, 0, false);
            const uint8_t *f8 = t->palette->rgb[mx.fg], *b8 = t->palette->rgb[mx.bg];
            out_fg = tm_fit_colour(mx.fg, f8[0], f8[1], f8[2]);
            out_bg = tm_fit_colour(mx.bg, b8[0], b8[1], b8[2]);
            for (int k = 0; k < 3; ++k) shown[k] = mx.rgb12[k];
          }
        }
      }
      put_cell(t, c, r, out_cp, out_ch, out_fg, out_bg);
      if (diffuse) {
        // Floyd and Steinberg's shares, in sixteenths.
        for (int k = 0; k < 3; ++k) {
          const int32_t e = (int32_t)((float)cell.T[k] / TM_FIT_N - shown[k]);
          err_this[(cx + 2) * 3 + k] += e * 7;
          err_next[cx * 3 + k] += e * 3;
          err_next[(cx + 1) * 3 + k] += e * 5;
          err_next[(cx + 2) * 3 + k] += e;
        }
      }
    }
  }
}

// Thread k of a job, with its share of the sample sums' room: it fits the next row no thread
// has taken, until none is left. Rows taken one at a time keep every thread busy to the end
// however late it starts or however slowly it runs (threads started for a call begin tens of
// microseconds apart, and may share a processor), and each row's cells are the same whichever
// thread fits them.
void fit_thread(void *user, int k) {
  FitJob &job = *(FitJob *)user;
  uint32_t *sums =
      job.t->sample_sums + (size_t)k * (size_t)job.t->columns * TM_FIT_SX * TM_FIT_SY * 4;
  for (;;) {
    const int r = job.rows_taken.fetch_add(1, std::memory_order_relaxed);
    if (r >= job.row_count) return;
    fit_rows(job, job.row_first + r, job.row_first + r + 1, sums);
  }
}

}  // namespace

void tm_fit_convert(const TmFitTarget *t, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                    const void *pixels_v) {
  if (!desc || !pixels_v) return;
  const unsigned char *pixels = (const unsigned char *)pixels_v;
  if (x0 > x1) {
    const int s = x0;
    x0 = x1;
    x1 = s;
  }
  if (y0 > y1) {
    const int s = y0;
    y0 = y1;
    y1 = s;
  }
  const int64_t ncols = (int64_t)x1 - x0 + 1, nrows = (int64_t)y1 - y0 + 1;
  const int col_first = x0 > 0 ? x0 : 0, col_last = x1 < t->columns - 1 ? x1 : t->columns - 1;
  const int row_first = y0 > 0 ? y0 : 0, row_last = y1 < t->rows - 1 ? y1 : t->rows - 1;
  if (col_first > col_last || row_first > row_last) return;
  Candidates cand;
  candidates_make(t->symbol_sets, t->depth, &cand);
  for (int g = 0; g < cand.blocks; ++g)
    cand.cp437[g] = cp437_of(cand.code_point[g], cand.mask[g], true);
  unsigned char cover_cp437[TM_COVER_GLYPHS];
  for (int g = 0; g < TM_COVER_GLYPHS; ++g)
    cover_cp437[g] = cp437_of(tm_cover_glyphs[g].code_point, 0, false);
  Mixes mixes;
  mixes.n = 0;
  if (cand.shades && t->depth == 16) mixes_make(t->palette, &mixes);

  FitJob job;
  job.t = t;
  job.desc = desc;
  job.pixels = pixels;
  job.sm = tm_sampler(desc);
  job.cand = &cand;
  job.cover_cp437 = cover_cp437;
  job.mixes = &mixes;
  job.cover = cover_table();
  job.y0 = y0;
  job.nrows = nrows;
  job.col_first = col_first;
  job.col_last = col_last;
  const TmSampler &sm = job.sm;
  const int w = desc->width;
  // 32-bit pixels whose channels are whole bytes are read as bytes: pos is the byte of red,
  // green, blue and alpha; a channel that is not there reads byte 0 and counts nothing.
  int *pos = job.pos;
  bool *present = job.present;
  bool bytes_rgba = sm.bytes == 4 && !sm.paletted;
  for (int k = 0; k < 4; ++k) {
    pos[k] = 0;
    present[k] = false;
  }
  for (int k = 0; k < 4 && bytes_rgba; ++k) {
    present[k] = sm.mask[k] != 0;
    if (!present[k]) {
      pos[k] = 0;
    } else if (sm.mask[k] == 0xFFu << sm.shift[k] && sm.shift[k] % 8 == 0 && sm.scale[k] == 4) {
      pos[k] = sm.shift[k] / 8;
    } else {
      bytes_rgba = false;
    }
  }
  job.bytes_rgba = bytes_rgba;
  // Bytes in the order red, green, blue (and alpha, or anything: it then counts nothing) are
  // summed as they lie.
  job.plain =
      bytes_rgba && pos[0] == 0 && pos[1] == 1 && pos[2] == 2 && (pos[3] == 3 || !present[3]);
  // Sample column bounds of the visited cells: sample j of the rectangle covers source columns
  // floor(j w / (4 ncols)) up to the next one's, at least one column.
  const int nx = (col_last - col_first + 1) * TM_FIT_SX;
  job.nx = nx;
  for (int j = 0; j <= nx; ++j) {
    const int64_t jj = (int64_t)(col_first - x0) * TM_FIT_SX + j;
    t->sample_x[j] = (int)(jj * w / (ncols * TM_FIT_SX));
  }
  // Each sample's first column and width (at least one column, inside the picture).
  for (int j = 0; j < nx; ++j) {
    int xa = t->sample_x[j], xb = t->sample_x[j + 1];
    if (xb <= xa) xb = xa + 1;
    if (xa >= w) {
      xa = w - 1;
      xb = w;
    }
    t->sample_x0[j] = xa;
    t->sample_w[j] = xb - xa;
  }
  job.diffuse = t->dither == TM_DITHER_DIFFUSE && t->depth != 24;
  job.ord = nullptr;
  if (t->dither >= TM_DITHER_ORDERED2 && t->dither <= TM_DITHER_ORDERED8)
    job.ord = &t->ordered[t->dither - TM_DITHER_ORDERED2];
  // How far a dither value moves a colour before it is matched: about one palette step.
  job.spread = t->depth == 256 ? 640.0f : 1400.0f;

  // Rows shared out to threads where no cell depends on the cells before it: error diffusion
  // and random dither (below 24-bit, where they act) carry their state from cell to cell.
  job.row_first = row_first;
  job.row_count = row_last - row_first + 1;
  job.rows_taken.store(0, std::memory_order_relaxed);
  const bool serial = t->depth != 24 && (job.diffuse || t->dither == TM_DITHER_RANDOM);
  int threads = serial ? 1 : t->threads;
  if (threads > job.row_count) threads = job.row_count;
  if (threads <= 1) {
    fit_rows(job, row_first, row_last + 1, t->sample_sums);
  } else {
    if (t->depth == 256) tm_threads_once(&near256_written, near256_write_through);
    tm_threads_run(threads, fit_thread, &job);
  }
}
