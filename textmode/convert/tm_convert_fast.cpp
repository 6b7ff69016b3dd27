// tm_convert_fast.cpp -- the batched conversion: the cell walk's results, worked out a grid row
// at a time in stages (sample, value/saturation/hue, decisions, write) over arrays of cells,
// with the dither draws, tone colours, current colours and dither position it would leave
// written once at the end.
//
// Why it equals the walk, stage by stage:
// - Sampling adds the same 12-bit channel values and divides by the same pixel count; for
//   32-bit pixels with byte-wide channels a 2 x 2 mean is 16 x the byte sum / 4 = 4 x the sum.
// - Value, saturation and hue divide in single precision: numerators and divisors are integers
//   below 2^24, where the truncated, correctly rounded quotient equals the integer quotient
//   (checked over every reachable pair by the identity test's exhaustive case).
// - The ramp level divides 24 K (below 2^35) by J + K (below 2^32) in double precision: the
//   rounding error, below 13 x 2^-53, is far smaller than the 1 / (J + K) by which a quotient
//   that is not whole stays away from the next whole number, so truncation gives the floor.
// - Random dither: draw k of the row comes from the generator state stepped k times, which is
//   a[k] * state + c[k] (tm_rand_jump), so the draws of several cells come at once in the
//   walk's order and the generator ends where the walk leaves it.
#include <string.h>

#include "textmode/internal/tm_convert_local.h"

static const int GREY_COLOURS[4] = {0, 8, 7, 15};

// ---- Constant tables -------------------------------------------------------------------

static constexpr TmRandJump make_rand_jump() {
  TmRandJump j{};
  j.a[0] = 1;
  j.c[0] = 0;
  for (int k = 1; k <= 32; ++k) {
    j.a[k] = j.a[k - 1] * 214013u;
    j.c[k] = j.c[k - 1] * 214013u + 2531011u;
  }
  return j;
}
static constexpr TmRandJump RAND_JUMP = make_rand_jump();

const TmRandJump &tm_rand_jump(void) { return RAND_JUMP; }

static TmToneCoeffs tone_coeffs;
static bool tone_coeffs_ready = false;

const TmToneCoeffs &tm_tone_coeffs(void) {
  if (!tone_coeffs_ready) {
    // weight x (3 dp^2 + 6 dv^2 + 3 ds^2) with the terms a tone leaves out weighted 0.
    for (int t = 0; t < TM_TONES; ++t) {
      const TmTone &tone = tm_tones[t];
      tone_coeffs.wv[t] = 6 * tone.weight;
      tone_coeffs.ws[t] = tone.value != 0 ? 3 * tone.weight : 0;
      tone_coeffs.wh[t] = tone.saturation != 0 ? 3 * tone.weight : 0;
      tone_coeffs.value[t] = tone.value;
      tone_coeffs.sat[t] = tone.saturation;
      tone_coeffs.hue[t] = tone.hue;
    }
    tone_coeffs_ready = true;
  }
  return tone_coeffs;
}

// Attribute byte of each (sector, pair-table byte) in pair mode, for the grey tone colours it
// was made with; the sector colours are fixed.
// Also per sector 0..5 the colour of every tone t in bits 4t..4t+3 (sectors 6, 7 are 0).
static unsigned char pair_attr[6 * 256];
static uint32_t pair_sector_colours[8];
static int pair_attr_greys[4] = {-1, -1, -1, -1};

static int sector_tone_colour(const int *greys, int sector, int t) {
  switch (t) {
    case 4: return tm_sector_dark[sector + 1];
    case 5: return tm_sector_bright[sector + 1];
    case 6: return tm_sector_dark[sector];
    case 7: return tm_sector_bright[sector];
    default: return greys[t & 3];
  }
}

static void refresh_pair_attr(const int *greys) {
  if (memcmp(pair_attr_greys, greys, sizeof pair_attr_greys) == 0) return;
  for (int sector = 0; sector < 6; ++sector) {
    for (int pair = 0; pair < 256; ++pair) {
      int fg = sector_tone_colour(greys, sector, (pair >> 4) & 7);
      int bg = sector_tone_colour(greys, sector, pair & 7);
      pair_attr[sector * 256 + pair] = (unsigned char)((bg * 16 + fg) & 0xFF);
    }
    uint32_t word = 0;
    for (int t = 0; t < TM_TONES; ++t)
      word |= (uint32_t)sector_tone_colour(greys, sector, t) << (4 * t);
    pair_sector_colours[sector] = word;
  }
  memcpy(pair_attr_greys, greys, sizeof pair_attr_greys);
}

// ---- Sampling ---------------------------------------------------------------------------

// Byte position (0..3, or -1 for mask 0) of each channel of a 32-bit surface whose masks are
// all whole bytes; false for any other surface.
static bool byte_channels(const SurfaceDesc *d, int pos[4]) {
  if (d->bits_per_pixel / 8 != 4 || d->paletted) return false;
  for (int c = 0; c < 4; ++c) {
    uint32_t m = d->mask[c];
    pos[c] = -1;
    if (m == 0) continue;
    int k = 0;
    while (k < 4 && m != 0xFFu << (8 * k)) ++k;
    if (k == 4) return false;
    pos[c] = k;
  }
  return true;
}

struct RowCells {
  int32_t r[TM_BATCH], g[TM_BATCH], b[TM_BATCH], a[TM_BATCH];
  int32_t V[TM_BATCH], S[TM_BATCH], H[TM_BATCH];
  int32_t key[TM_BATCH];
  unsigned char ch[TM_BATCH], attr[TM_BATCH];
  int32_t col[TM_BATCH];
};

static void sample2x2_scalar(const unsigned char *row0, const unsigned char *row1, int n,
                             const int pos[4], int32_t *out[4], int channels) {
  for (int c = 0; c < channels; ++c) {
    int32_t *o = out[c];
    if (pos[c] < 0) {
      for (int i = 0; i < n; ++i) o[i] = 0;
      continue;
    }
    const unsigned char *p0 = row0 + pos[c], *p1 = row1 + pos[c];
    for (int i = 0; i < n; ++i) o[i] = 4 * (p0[8 * i] + p0[8 * i + 4] + p1[8 * i] + p1[8 * i + 4]);
  }
}

static void centre_bytes(const unsigned char *row, const int *xc, int n, const int pos[4],
                         int32_t *out[4], int channels) {
  for (int c = 0; c < channels; ++c) {
    int32_t *o = out[c];
    if (pos[c] < 0) {
      for (int i = 0; i < n; ++i) o[i] = 0;
      continue;
    }
    const unsigned char *p = row + pos[c];
    for (int i = 0; i < n; ++i) o[i] = (int32_t)p[(ptrdiff_t)4 * xc[i]] << 4;
  }
}

// Blocks of any size on 32-bit surfaces with byte-wide channels, where the cells' blocks lie
// side by side (each cell's first column the one after the last of the cell before): the
// band's rows are first added column by column into 16-bit sums (a kernel's work, at the speed
// the pixels can be read), then each cell adds up its columns. The mean of a channel is then
// 16 x byte sum / pixels, truncated: the walk's sum of 12-bit values (16 x each byte) over the
// same count.
enum {
  BLOCK_SPAN = 2048,      // source columns whose sums are held at once
  BLOCK_ROWS = 257,       // rows added into 16-bit sums at once: 257 x 255 = 65535
  BLOCK_PIXELS = 1 << 20  // pixels of one block at most: 16 x 255 x 2^20 < 2^32
};

// The band's rows one after another, each read once from start to end (as the picture lies in
// memory, so that the processor's prefetch runs ahead of the reads at every width), four rows
// at a time added into the held sums.
static void cell_sums_scalar(const uint16_t *acc, const int *from, const int *to, int n,
                             uint32_t *const sums[4]) {
  for (int i = 0; i < n; ++i) {
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (const uint16_t *a = acc + 4 * from[i], *end = acc + 4 * to[i]; a < end; a += 4) {
      s0 += a[0];
      s1 += a[1];
      s2 += a[2];
      s3 += a[3];
    }
    sums[0][i] += s0;
    sums[1][i] += s1;
    sums[2][i] += s2;
    sums[3][i] += s3;
  }
}

static void column_sums_scalar(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                               uint16_t *acc) {
  const int bytes = 4 * n;
  for (int i = 0; i < bytes; ++i) acc[i] = 0;
  const unsigned char *p = first;
  int y = 0;
  for (; y + 4 <= rows; y += 4, p += 4 * pitch) {
    const unsigned char *p1 = p + pitch, *p2 = p1 + pitch, *p3 = p2 + pitch;
    for (int i = 0; i < bytes; ++i) acc[i] = (uint16_t)(acc[i] + p[i] + p1[i] + p2[i] + p3[i]);
  }
  for (; y < rows; ++y, p += pitch)
    for (int i = 0; i < bytes; ++i) acc[i] = (uint16_t)(acc[i] + p[i]);
}

// What sample_blocks needs to know of a run of cells' columns, the same for every row of cells:
// worked out once (BlockColumns), not for each row.
struct BlockColumns {
  const int *xs;      // the run it was worked out for (null: none yet)
  bool side_by_side;  // every block non-empty, each starting where the one before ends
  int widest;         // the widest block's columns
  bool same_width;    // every block as wide as the first
  bool one_span;      // all the blocks within BLOCK_SPAN columns
};

static void block_columns(const int *xs, const int *xe, int n, BlockColumns *b) {
  b->xs = xs;
  b->side_by_side = true;
  b->widest = 0;
  b->same_width = true;
  for (int i = 0; i < n; ++i) {
    const int wide = xe[i] - xs[i];
    if (wide <= 0 || (i > 0 && xs[i] != xe[i - 1])) b->side_by_side = false;
    if (wide > b->widest) b->widest = wide;
    if (wide != xe[0] - xs[0]) b->same_width = false;
  }
  b->one_span = n > 0 && xe[n - 1] - xs[0] <= BLOCK_SPAN;
}

// b, worked out anew unless it was for the same run.
static const BlockColumns &columns_of(const int *xs, const int *xe, int n, BlockColumns *b) {
  if (b->xs != xs) block_columns(xs, xe, n, b);
  return *b;
}

// The means of cells 0..n-1 (blocks xs[i]..xe[i] of rows ys..ye, laid out as cols tells) into
// cells, channel c from byte pos[c] (0 for pos[c] < 0). False, with cells unspecified, where
// the blocks do not lie side by side, a block is empty or larger than BLOCK_PIXELS, or wider
// than BLOCK_SPAN.
static bool sample_blocks(TmColumnSumsKernel column_sums, TmCellSumsKernel cell_sums,
                          const unsigned char *pixels, int pitch, const int *xs, const int *xe,
                          int n, const BlockColumns &cols, int ys, int ye, const int pos[4],
                          int channels, RowCells &cells) {
  if (ye <= ys) return false;
  const int64_t rows = ye - ys;
  if (!cols.side_by_side || cols.widest > BLOCK_SPAN || (int64_t)cols.widest * rows > BLOCK_PIXELS)
    return false;
  uint16_t acc[4 * BLOCK_SPAN];
  uint32_t sums[4][TM_BATCH];
  int from[TM_BATCH], to[TM_BATCH];  // the cells' columns among the held ones
  for (int i0 = 0; i0 < n;) {
    // As many cells as the held columns take.
    int i1 = cols.one_span ? n : i0 + 1;
    while (i1 < n && xe[i1] - xs[i0] <= BLOCK_SPAN) ++i1;
    const int x0 = xs[i0], span = xe[i1 - 1] - x0;
    for (int i = i0; i < i1; ++i) {
      sums[0][i] = sums[1][i] = sums[2][i] = sums[3][i] = 0;
      from[i] = xs[i] - x0;
      to[i] = xe[i] - x0;
    }
    uint32_t *const at[4] = {sums[0] + i0, sums[1] + i0, sums[2] + i0, sums[3] + i0};
    for (int y = ys; y < ye; y += BLOCK_ROWS) {
      const int band = ye - y < BLOCK_ROWS ? ye - y : BLOCK_ROWS;
      column_sums(pixels + (ptrdiff_t)y * pitch + (ptrdiff_t)x0 * 4, pitch, band, span, acc);
      cell_sums(acc, from + i0, to + i0, i1 - i0, at);
    }
    i0 = i1;
  }
  // 16 x sum / count by a product with the reciprocal in double precision, which lands within
  // 2^-20 of the quotient (16 x sum < 2^32), so that it truncates to the floor or next to it;
  // the remainder then tells which. Dividing instead costs more than reading the pixels.
  double count[TM_BATCH], inv[TM_BATCH];
  // The blocks of a row have at most two widths: one division for each run of one width.
  int32_t *out[4] = {cells.r, cells.g, cells.b, cells.a};
  // Blocks of one power-of-two size (8 x 8 from 640 x 400, 16 x 16 from 1280 x 800): a shift.
  const int64_t first = (int64_t)(xe[0] - xs[0]) * rows;
  if (cols.same_width && (first & (first - 1)) == 0) {
    int k = 0;
    while (((int64_t)1 << k) < first) ++k;
    for (int c = 0; c < channels; ++c) {
      int32_t *o = out[c];
      const uint32_t *sum = sums[pos[c] < 0 ? 0 : pos[c]];
      for (int i = 0; i < n; ++i) o[i] = pos[c] < 0 ? 0 : (int32_t)((16u * sum[i]) >> k);
    }
    return true;
  }
  double last_count = 0, last_inv = 0;
  for (int i = 0; i < n; ++i) {
    const double c = (double)((xe[i] - xs[i]) * (int)rows);
    if (c != last_count) {
      last_count = c;
      last_inv = 1.0 / c;
    }
    count[i] = c;
    inv[i] = last_inv;
  }
  for (int c = 0; c < channels; ++c) {
    int32_t *o = out[c];
    if (pos[c] < 0) {
      for (int i = 0; i < n; ++i) o[i] = 0;
      continue;
    }
    const uint32_t *sum = sums[pos[c]];
    // Whole numbers below 2^53 throughout, so the remainder is exact.
    // Sums stay below 2^28, so through int32_t, which converts to double in vector lanes.
    for (int i = 0; i < n; ++i) {
      const double x = 16.0 * (double)(int32_t)sum[i];
      const int32_t q = (int32_t)(x * inv[i]);
      const double r = x - (double)q * count[i];
      o[i] = q + (int32_t)(r >= count[i]) - (int32_t)(r < 0);
    }
  }
  return true;
}

template <int BYTES>
static inline uint32_t raw_pixel(const unsigned char *p) {
  if (BYTES == 1) return p[0];
  if (BYTES == 2) return (uint32_t)p[0] | (uint32_t)p[1] << 8;
  if (BYTES == 3) return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

template <int BYTES, bool PAL>
static inline void add_pixel(const TmSampler &s, const unsigned char *p, uint64_t sums[4]) {
  uint32_t raw = raw_pixel<BYTES>(p);
  if (PAL) {
    for (int c = 0; c < 4; ++c) sums[c] += (uint32_t)s.palette[c][raw];
  } else {
    for (int c = 0; c < 4; ++c) sums[c] += ((raw & s.mask[c]) >> s.shift[c]) << s.scale[c];
  }
}

// Any surface: the sampler's channel values, summed in 64 bits (no block can wrap them) and
// divided by the block's pixel count. Bounds as the walk takes them.
template <int BYTES, bool PAL>
static void sample_generic(const TmSampler &s, const unsigned char *pixels, const int *xs_of,
                           const int *xe_of, int n, bool area, int ys, int ye, RowCells &cells) {
  if (!area) {
    const unsigned char *row = pixels + (ptrdiff_t)tm_centre(ys, ye) * s.pitch;
    for (int i = 0; i < n; ++i) {
      uint64_t sums[4] = {0, 0, 0, 0};
      add_pixel<BYTES, PAL>(s, row + (ptrdiff_t)tm_centre(xs_of[i], xe_of[i]) * BYTES, sums);
      cells.r[i] = (int32_t)sums[0];
      cells.g[i] = (int32_t)sums[1];
      cells.b[i] = (int32_t)sums[2];
      cells.a[i] = (int32_t)sums[3];
    }
    return;
  }
  if (ye <= ys) ye = ys + 1;
  for (int i = 0; i < n; ++i) {
    int xs = xs_of[i], xe = xe_of[i] > xs ? xe_of[i] : xs + 1;
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int y = ys; y < ye; ++y) {
      const unsigned char *p = pixels + (ptrdiff_t)y * s.pitch + (ptrdiff_t)xs * BYTES;
      for (int x = xs; x < xe; ++x, p += BYTES) add_pixel<BYTES, PAL>(s, p, sums);
    }
    uint64_t count = (uint64_t)(xe - xs) * (uint64_t)(ye - ys);
    if ((count & (count - 1)) == 0) {
      int k = 0;
      while (((uint64_t)1 << k) < count) ++k;
      cells.r[i] = (int32_t)(sums[0] >> k);
      cells.g[i] = (int32_t)(sums[1] >> k);
      cells.b[i] = (int32_t)(sums[2] >> k);
      cells.a[i] = (int32_t)(sums[3] >> k);
    } else {
      cells.r[i] = (int32_t)(sums[0] / count);
      cells.g[i] = (int32_t)(sums[1] / count);
      cells.b[i] = (int32_t)(sums[2] / count);
      cells.a[i] = (int32_t)(sums[3] / count);
    }
  }
}

typedef void (*GenericSampler)(const TmSampler &, const unsigned char *, const int *, const int *,
                               int, bool, int, int, RowCells &);

static GenericSampler generic_sampler(const SurfaceDesc *d) {
  switch (d->bits_per_pixel / 8) {
    case 1: return d->paletted ? sample_generic<1, true> : sample_generic<1, false>;
    case 2: return sample_generic<2, false>;
    case 3: return sample_generic<3, false>;
    default: return sample_generic<4, false>;
  }
}

// ---- Value, saturation, hue --------------------------------------------------------------

static void hsv_scalar(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                       int32_t *S, int32_t *H) {
  for (int i = 0; i < n; ++i) {
    int R = r[i], G = g[i], B = b[i];
    int v = R > G ? R : G;
    if (B > v) v = B;
    int m = R < G ? R : G;
    if (B < m) m = B;
    int delta = v - m;
    V[i] = v;
    if (delta == 0) {
      S[i] = 0;
      H[i] = 0;
      continue;
    }
    S[i] = (int32_t)((float)(delta * 4095) / (float)v);
    int num, base;
    if (R == v)
      num = G - B, base = 4096;
    else if (G == v)
      num = B - R, base = 12288;
    else
      num = R - G, base = 20480;
    H[i] = base + (int32_t)((float)(num * 4096) / (float)delta);
  }
}

// ---- Decisions ---------------------------------------------------------------------------

enum { KIND_NONE, KIND_ORDERED, KIND_RANDOM };

static inline int draw(uint32_t state) { return (int)((state >> 23) & 0xFF); }

static inline int tone_distance(const TmToneCoeffs &tc, int t, int V, int S, int p) {
  int dv = V - tc.value[t], ds = S - tc.sat[t], dp = p - tc.hue[t];
  return tc.wv[t] * dv * dv + tc.ws[t] * ds * ds + tc.wh[t] * dp * dp;
}

// Pair mode in three passes over the row, so that each pass is a short loop without branches
// whose cells overlap in the processor: draws and table entries; the two distances; the
// level's division and the write.
template <int KIND>
static void pair_scalar(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss,
                        const int32_t *Hs, int n, unsigned char *ch, unsigned char *attr,
                        int32_t *key) {
  const TmToneCoeffs &tc = tm_tone_coeffs();
  const TmRandJump &j = RAND_JUMP;
  const unsigned char *pairs = args.pairs;
  int32_t pair_of[TM_BATCH], variant[TM_BATCH], Js[TM_BATCH], Ks[TM_BATCH];
  uint32_t st = KIND == KIND_RANDOM ? *args.rand_state : 0;
  for (int k = 0; k < n; ++k) {
    int d0, d1, d2, d3;
    if (KIND == KIND_NONE) {
      d0 = d1 = d2 = d3 = 128;
    } else if (KIND == KIND_ORDERED) {
      d0 = d1 = d2 = d3 = args.ordered[k & 7];
    } else {
      d0 = draw(j.a[1] * st + j.c[1]);
      d1 = draw(j.a[2] * st + j.c[2]);
      d2 = draw(j.a[3] * st + j.c[3]);
      st = j.a[4] * st + j.c[4];
      d3 = draw(st);
    }
    int v = ((Vs[k] + (d0 >> 1)) * 31) >> 12;
    int s = ((Ss[k] + (d1 >> 1)) * 31) >> 12;
    int hh = (((Hs[k] & 4095) + d2) * 15) >> 12;
    pair_of[k] = pairs[v * 512 + s * 16 + hh];
    variant[k] = d3 >> 6;
  }
  if (KIND == KIND_RANDOM) *args.rand_state = st;
  for (int k = 0; k < n; ++k) {
    int V = Vs[k], S = Ss[k], p = Hs[k] & 4095, pair = pair_of[k];
    int J = tone_distance(tc, (pair >> 4) & 7, V, S, p);
    int K = tone_distance(tc, pair & 7, V, S, p);
    Js[k] = J;
    Ks[k] = K < J ? K : J;
  }
  for (int k = 0; k < n; ++k) {
    // J + K = 0 only with K = 0, where 0 / 1 gives the walk's level 0.
    double sum = (double)Js[k] + (double)Ks[k];
    int level = (int)((double)Ks[k] * 24.0 / (sum > 1.0 ? sum : 1.0));
    int sector_pair = (Hs[k] >> 12) * 256 + pair_of[k];
    ch[k] = (unsigned char)tm_density_ramp[level * 4 + variant[k]];
    attr[k] = args.pair_attr[sector_pair];
    key[k] = sector_pair;
  }
}

// Ink mode: the key is the foreground (the background is 0). With random dither the draws
// come first, one cell after another (a grey cell takes four, a coloured one five); the
// decisions then run without branches.
template <int KIND>
static void ink_scalar(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss,
                       const int32_t *Hs, int n, unsigned char *ch, unsigned char *attr,
                       int32_t *key) {
  const TmRandJump &j = RAND_JUMP;
  unsigned char dr[5][TM_BATCH];
  if (KIND == KIND_RANDOM) {
    uint32_t st = *args.rand_state;
    for (int k = 0; k < n; ++k) {
      uint32_t s1 = j.a[1] * st + j.c[1], s2 = j.a[2] * st + j.c[2];
      uint32_t s3 = j.a[3] * st + j.c[3], s4 = j.a[4] * st + j.c[4];
      uint32_t s5 = j.a[5] * st + j.c[5];
      int d0 = draw(s1);
      dr[0][k] = (unsigned char)d0;
      dr[1][k] = (unsigned char)draw(s2);
      dr[2][k] = (unsigned char)draw(s3);
      dr[3][k] = (unsigned char)draw(s4);
      dr[4][k] = (unsigned char)draw(s5);
      // By mask, not by branch: the choice is as unpredictable as the draws.
      const uint32_t grey = 0u - (uint32_t)(Ss[k] < 8 * d0 + 512);
      st = (s4 & grey) | (s5 & ~grey);
    }
    *args.rand_state = st;
  }
  for (int k = 0; k < n; ++k) {
    int V = Vs[k], S = Ss[k], H = Hs[k];
    int d0, d1, d2, d3, d4;
    if (KIND == KIND_NONE) {
      d0 = d1 = d2 = d3 = d4 = 128;
    } else if (KIND == KIND_ORDERED) {
      d0 = d1 = d2 = d3 = d4 = args.ordered[k & 7];
    } else {
      d0 = dr[0][k], d1 = dr[1][k], d2 = dr[2][k], d3 = dr[3][k], d4 = dr[4][k];
    }
    const bool grey = S < 8 * d0 + 512;
    const int grey_fg = GREY_COLOURS[1 + (((V + 8 * d1) * 2) >> 12)];
    const int index = (H + 16 * d2) >> 12;
    const int colour_fg = V > 4 * d1 + 2048 ? tm_sector_bright[index] : tm_sector_dark[index];
    const int fg = grey ? grey_fg : colour_fg;
    // A grey cell takes its level and variant from draws 2 and 3, a coloured one from 3 and 4.
    const int dl = grey ? d2 : d3, dk = grey ? d3 : d4;
    const int level = ((V + 2 * dl) * 10) >> 12;
    ch[k] = (unsigned char)tm_density_ramp[level * 4 + (dk >> 6)];
    attr[k] = (unsigned char)fg;
    key[k] = fg;
  }
}

typedef TmDecideKernel Decider;

// ---- The conversion ----------------------------------------------------------------------

// The colours the walk leaves current after its last written cell, with the refusal of odd
// colours that tm_canvas_set_colour makes.
static void canvas_set_colour(TmCanvas &t, int fg, int bg) {
  if (fg >= 0 && fg <= 15 && bg >= 0 && bg <= 15) {
    t.colours[0] = fg;
    t.colours[1] = bg;
  }
}

bool tm_convert_batched(const TmConvertJob &w, const TmKernels *kernels) {
  TmCanvas &t = *w.canvas;
  const SurfaceDesc *desc = w.desc;
  int *const tone_colour = t.tone_colour;
  // The walk sets the current colours as tm_canvas_set_colour does, which refuses colours outside 0..15 and keeps the
  // earlier ones; only the walk reproduces that, so odd tone colours go there.
  if (w.pair_mode) {
    for (int k = 0; k < 4; ++k)
      if (tone_colour[k] < 0 || tone_colour[k] > 15) return false;
    refresh_pair_attr(tone_colour);
  }

  const int n = w.col_last - w.col_first + 1;
  const bool has_alpha = desc->has_alpha != 0;
  const int channels = has_alpha ? 4 : 3;
  int pos[4];
  const bool bytes32 = byte_channels(desc, pos);
  // The show's geometry: each cell a 2 x 2 block, the blocks side by side.
  bool two_wide = bytes32;
  for (int i = 0; i < n && two_wide; ++i)
    two_wide = w.xe[i] - w.xs[i] == 2 && w.xs[i] - w.xs[0] == 2 * i;
  const bool pairs_of_columns = two_wide && w.area;
  const bool centre_pairs = two_wide && !w.area;
  const TmSampler sampler = tm_sampler(desc);
  const GenericSampler generic = generic_sampler(desc);
  const TmColumnSumsKernel column_sums = kernels ? kernels->column_sums : column_sums_scalar;
  const TmCellSumsKernel cell_sums = kernels ? kernels->cell_sums : cell_sums_scalar;

  const int kind = w.dither == TM_DITHER_NONE     ? KIND_NONE
                   : w.dither == TM_DITHER_RANDOM ? KIND_RANDOM
                                                  : KIND_ORDERED;
  TmOrderedDither *ordered =
      kind == KIND_ORDERED ? &t.ordered[w.dither - TM_DITHER_ORDERED2] : nullptr;
  uint32_t rand_state = *t.rand_state;
  TmPairArgs args;
  args.pairs = tm_pair_table();
  args.kind = kind;
  args.rand_state = &rand_state;
  for (int k = 0; k < 8; ++k) args.ordered[k] = 128;
  args.pair_attr = pair_attr;
  memcpy(args.sector_colours, pair_sector_colours, sizeof args.sector_colours);

  Decider decide;
  if (w.pair_mode)
    decide = kind == KIND_NONE      ? pair_scalar<KIND_NONE>
             : kind == KIND_ORDERED ? pair_scalar<KIND_ORDERED>
                                    : pair_scalar<KIND_RANDOM>;
  else
    decide = kind == KIND_NONE      ? ink_scalar<KIND_NONE>
             : kind == KIND_ORDERED ? ink_scalar<KIND_ORDERED>
                                    : ink_scalar<KIND_RANDOM>;
  if (kernels) decide = w.pair_mode ? kernels->pair : kernels->ink;

  RowCells cells;
  // The vector kernels read whole groups of 8; what lies past the row's cells must be set.
  memset(&cells, 0, sizeof cells);
  int32_t *out[4] = {cells.r, cells.g, cells.b, cells.a};
  int xc[CELL_COLS];
  BlockColumns block_cols = {nullptr, false, 0, false, false};

  int last_attridx = -1;  // the last written cell, for the colours left behind
  int written_in_row = 0;
  const int64_t h = desc->height;
  for (int r = w.row_first; r <= w.row_last; ++r) {
    const int ys = (int)((r - (int64_t)w.y0) * h / w.nrows);
    const int ye = (int)((r - (int64_t)w.y0 + 1) * h / w.nrows);
    unsigned char *chars = t.grid.characters + (ptrdiff_t)r * t.grid.columns;
    unsigned char *attrs = t.grid.attributes + (ptrdiff_t)r * t.grid.columns;
    const unsigned char *trow =
        ordered ? ordered->table + (r & ordered->mask) * (ordered->mask + 1) : nullptr;
    written_in_row = 0;

    // A row wider than a batch goes in runs of CELL_COLS cells, left to right.
    for (int j = 0; j < n; j += CELL_COLS) {
      const int nc = n - j < CELL_COLS ? n - j : CELL_COLS;
      const int *xs = w.xs + j, *xe = w.xe + j;
      if (pairs_of_columns && ye - ys == 2) {
        const unsigned char *row0 = w.pixels + (ptrdiff_t)ys * desc->pitch + (ptrdiff_t)xs[0] * 4;
        const unsigned char *row1 = row0 + desc->pitch;
        if (kernels)
          kernels->sample2x2(row0, row1, nc, pos, cells.r, cells.g, cells.b,
                             has_alpha ? cells.a : nullptr);
        else
          sample2x2_scalar(row0, row1, nc, pos, out, channels);
      } else if (kernels && centre_pairs && ye - ys == 2) {
        kernels->centre2x2(w.pixels + (ptrdiff_t)(ys + 1) * desc->pitch + (ptrdiff_t)xs[0] * 4, nc,
                           pos, cells.r, cells.g, cells.b, has_alpha ? cells.a : nullptr);
      } else if (bytes32 && !w.area) {
        for (int i = 0; i < nc; ++i) xc[i] = tm_centre(xs[i], xe[i]);
        centre_bytes(w.pixels + (ptrdiff_t)tm_centre(ys, ye) * desc->pitch, xc, nc, pos, out,
                     channels);
      } else if (!(bytes32 && sample_blocks(column_sums, cell_sums, w.pixels, desc->pitch, xs, xe,
                                            nc, columns_of(xs, xe, nc, &block_cols), ys, ye, pos,
                                            channels, cells))) {
        generic(sampler, w.pixels, xs, xe, nc, w.area, ys, ye, cells);
      }

      // Transparent cells drop out: the written cells of the run, in order, and their columns.
      int m = nc;
      if (has_alpha) {
        m = 0;
        for (int i = 0; i < nc; ++i) {
          if (cells.a[i] < 2048) continue;
          cells.r[m] = cells.r[i];
          cells.g[m] = cells.g[i];
          cells.b[m] = cells.b[i];
          cells.col[m] = w.col_first + j + i;
          ++m;
        }
      }
      if (m == 0) continue;

      // Written cell k of the run is cell written_in_row + k of the row.
      if (ordered)
        for (int k = 0; k < 8; ++k) args.ordered[k] = trow[(k + written_in_row) & ordered->mask];
      written_in_row += m;

      if (kernels)
        kernels->hsv(cells.r, cells.g, cells.b, m, cells.V, cells.S, cells.H);
      else
        hsv_scalar(cells.r, cells.g, cells.b, m, cells.V, cells.S, cells.H);
      decide(args, cells.V, cells.S, cells.H, m, cells.ch, cells.attr, cells.key);

      if (!has_alpha) {
        memcpy(chars + w.col_first + j, cells.ch, (size_t)m);
        memcpy(attrs + w.col_first + j, cells.attr, (size_t)m);
      } else {
        for (int k = 0; k < m; ++k) {
          chars[cells.col[k]] = cells.ch[k];
          attrs[cells.col[k]] = cells.attr[k];
        }
      }
      last_attridx = cells.key[m - 1];
    }
  }

  // What the walk leaves behind.
  if (ordered) {
    ordered->row = w.row_last & ordered->mask;
    ordered->col = written_in_row & ordered->mask;
  }
  if (kind == KIND_RANDOM) *t.rand_state = rand_state;
  if (last_attridx >= 0) {
    if (w.pair_mode) {
      int sector = last_attridx >> 8, pair = last_attridx & 255;
      tone_colour[4] = tm_sector_dark[sector + 1];
      tone_colour[5] = tm_sector_bright[sector + 1];
      tone_colour[6] = tm_sector_dark[sector];
      tone_colour[7] = tm_sector_bright[sector];
      canvas_set_colour(t, tone_colour[pair >> 4], tone_colour[pair & 15]);
    } else {
      canvas_set_colour(t, last_attridx, 0);
    }
  }
  return true;
}
