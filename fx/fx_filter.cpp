// fx_filter.cpp -- in-place colour filters over a rectangle: blur, grain, levels, inversion.
#include "fx/fx.h"
#include "fx/fx_local.h"
#include "textmode/tm_rand.h"

struct Rect {
  int x0, y0, x1, y1;
};

// Corners count by their low 16 bits; only the outer sides are pulled in to the picture, so a
// rectangle that starts beyond an edge simply comes out empty.
static bool rect_clamp(int x0, int y0, int x1, int y1, Rect *r) {
  r->x0 = (int16_t)x0;
  r->y0 = (int16_t)y0;
  r->x1 = (int16_t)x1;
  r->y1 = (int16_t)y1;
  if (r->x0 < 0) r->x0 = 0;
  if (r->x1 > FB_WIDTH) r->x1 = FB_WIDTH;
  if (r->y0 < 0) r->y0 = 0;
  if (r->y1 > FB_HEIGHT) r->y1 = FB_HEIGHT;
  return r->x0 < r->x1 && r->y0 < r->y1;
}

// Division of a 16-bit sum by a tap count 1..511, truncating toward zero, as a multiply:
// for 0 <= s < 2^16, (s * ceil(2^32 / n)) >> 32 is exactly s / n. A division per channel per
// pixel would otherwise dominate the filter.
struct ReciprocalTable {
  uint64_t of[2 * 255 + 2];
};

static constexpr ReciprocalTable reciprocal_table(void) {
  ReciprocalTable t = {};
  for (uint64_t n = 1; n < sizeof t.of / sizeof t.of[0]; ++n) t.of[n] = ((1ull << 32) + n - 1) / n;
  return t;
}

static constexpr ReciprocalTable reciprocal = reciprocal_table();

static inline int divide16(int16_t sum, uint64_t recip) {
  if (sum >= 0) return (int)(((uint64_t)sum * recip) >> 32);
  return -(int)(((uint64_t)(-(int)sum) * recip) >> 32);
}

// One pass of the box blur over `count` pixels spaced `stride` apart. Prefix sums give the
// same totals as adding the taps one by one; the totals are then taken as 16-bit sums.
// All outputs come from the line as it was, and are written back at the end.
static void blur_line(Pixel *first, int count, int stride, int radius) {
  int pre_r[FB_WIDTH + 1], pre_g[FB_WIDTH + 1], pre_b[FB_WIDTH + 1];
  Pixel out[FB_WIDTH];
  pre_r[0] = pre_g[0] = pre_b[0] = 0;
  for (int k = 0; k < count; ++k) {
    const Pixel &p = first[k * stride];
    pre_r[k + 1] = pre_r[k] + p.r;
    pre_g[k + 1] = pre_g[k] + p.g;
    pre_b[k + 1] = pre_b[k] + p.b;
  }
  for (int k = 0; k < count; ++k) {
    int lo = k - radius < 0 ? 0 : k - radius;
    int hi = k + radius > count - 1 ? count - 1 : k + radius;
    const uint64_t recip = reciprocal.of[hi - lo + 1];
    out[k].r = fx_clamp_byte(divide16((int16_t)(pre_r[hi + 1] - pre_r[lo]), recip));
    out[k].g = fx_clamp_byte(divide16((int16_t)(pre_g[hi + 1] - pre_g[lo]), recip));
    out[k].b = fx_clamp_byte(divide16((int16_t)(pre_b[hi + 1] - pre_b[lo]), recip));
  }
  for (int k = 0; k < count; ++k) {
    Pixel &p = first[k * stride];
    p.r = out[k].r;
    p.g = out[k].g;
    p.b = out[k].b;
  }
}

void fx_blur(Pixel *picture, int x0, int y0, int x1, int y1, int radius) {
  int rad = (uint8_t)radius;
  if (rad == 0) return;
  Rect r;
  if (!rect_clamp(x0, y0, x1, y1, &r)) return;
  for (int y = r.y0; y < r.y1; ++y) blur_line(picture + y * FB_WIDTH + r.x0, r.x1 - r.x0, 1, rad);
  for (int x = r.x0; x < r.x1; ++x)
    blur_line(picture + r.y0 * FB_WIDTH + x, r.y1 - r.y0, FB_WIDTH, rad);
}

void fx_noise(Pixel *picture, int x0, int y0, int x1, int y1, int amount) {
  int amt = (uint8_t)amount;
  if (amt == 0) return;
  Rect r;
  if (!rect_clamp(x0, y0, x1, y1, &r)) return;
  int half = amt / 2;
  for (int y = r.y0; y < r.y1; ++y) {
    Pixel *row = picture + y * FB_WIDTH;
    for (int x = r.x0; x < r.x1; ++x) {
      int n = tm_rand() % amt - half;
      Pixel &p = row[x];
      p.r = fx_clamp_byte((int16_t)(p.r + n));
      p.g = fx_clamp_byte((int16_t)(p.g + n));
      p.b = fx_clamp_byte((int16_t)(p.b + n));
    }
  }
}

void fx_levels(Pixel *picture, int x0, int y0, int x1, int y1, int lo, int hi) {
  Rect r;
  if (!rect_clamp(x0, y0, x1, y1, &r)) return;
  int lo16 = (int16_t)lo;
  int span = (int16_t)hi - lo16;
  // Every channel maps through one table; a flat span (no slope) maps everything to 0.
  unsigned char map[256];
  for (int c = 0; c < 256; ++c) {
    if (span == 0) {
      map[c] = 0;
      continue;
    }
    double scale = 256.0 / (double)span;
    int64_t v = fx_trunc64((double)c * scale - (double)lo16);
    map[c] = fx_clamp_byte((int16_t)v);
  }
  for (int y = r.y0; y < r.y1; ++y) {
    Pixel *row = picture + y * FB_WIDTH;
    for (int x = r.x0; x < r.x1; ++x) {
      Pixel &p = row[x];
      p.r = map[p.r];
      p.g = map[p.g];
      p.b = map[p.b];
    }
  }
}

void fx_invert(Pixel *picture, int x0, int y0, int x1, int y1) {
  Rect r;
  if (!rect_clamp(x0, y0, x1, y1, &r)) return;
  for (int y = r.y0; y < r.y1; ++y) {
    Pixel *row = picture + y * FB_WIDTH;
    for (int x = r.x0; x < r.x1; ++x) {
      Pixel &p = row[x];
      p.r = (unsigned char)(255 - p.r);
      p.g = (unsigned char)(255 - p.g);
      p.b = (unsigned char)(255 - p.b);
    }
  }
}
