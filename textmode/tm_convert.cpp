// tm_convert.cpp -- cell conversion: a pixel surface stretched over a rectangle of cells.
#include "textmode/tm_local.h"

// Hue boundaries 0..6: magenta, red, yellow, green, cyan, blue, magenta.
static const int SECTOR_BRIGHT[7] = {13, 12, 14, 10, 11, 9, 13};
static const int SECTOR_DARK[7] = {5, 4, 6, 2, 3, 1, 5};

static const int GREY_COLOURS[4] = {0, 8, 7, 15};

// 14 density levels of 4 variants each; level L, variant k is character L * 4 + k.
static const char DENSITY_RAMP[] =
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

// Samples are added in 32-bit sums as the sampler defines them; runs of more than this many
// pixels are folded into 64-bit totals first, so that huge blocks cannot wrap a sum.
enum { SUM_CHUNK = 1 << 20 };

struct CellColour {
  int r, g, b, a;
};

static CellColour area_colour(const SurfaceDesc *desc, const unsigned char *pixels, int xs,
                              int xe, int ys, int ye) {
  uint64_t tr = 0, tg = 0, tb = 0, ta = 0;
  for (int y = ys; y < ye; ++y) {
    for (int xa = xs; xa < xe; xa += SUM_CHUNK) {
      int xb = xe - xa > SUM_CHUNK ? xa + SUM_CHUNK : xe;
      uint32_t r = 0, g = 0, b = 0, a = 0;
      for (int x = xa; x < xb; ++x) tm_sample_pixel(desc, pixels, x, y, &r, &g, &b, &a);
      tr += r;
      tg += g;
      tb += b;
      ta += a;
    }
  }
  uint64_t n = (uint64_t)(xe - xs) * (uint64_t)(ye - ys);
  CellColour c = {(int)(tr / n), (int)(tg / n), (int)(tb / n), (int)(ta / n)};
  return c;
}

void tm_convert(int x0, int y0, int x1, int y1, const SurfaceDesc *desc, const void *pixels) {
  if (!desc || !pixels) return;
  if (x0 > x1) {
    int t = x0;
    x0 = x1;
    x1 = t;
  }
  if (y0 > y1) {
    int t = y0;
    y0 = y1;
    y1 = t;
  }
  // 64-bit block arithmetic: the rectangle may span the whole int range.
  const int64_t ncols = (int64_t)x1 - x0 + 1;
  const int64_t nrows = (int64_t)y1 - y0 + 1;

  const DitherSource *dither = tm_dither_source(tm_get_option(TM_DITHER_DEFAULT));
  if (!dither) return;
  const bool pair_mode = tm_get_option(TM_COLOURS_DEFAULT) == TM_COLOURS_PAIR;
  const bool area = tm_get_option(TM_SAMPLE_DEFAULT) == TM_SAMPLE_AREA;

  const unsigned char *src = (const unsigned char *)pixels;
  const unsigned char *pairs = tm_pair_table();
  const int64_t w = desc->width, h = desc->height;
  const int columns = tm_width(), rows = tm_height();

  for (int r = y0 > 0 ? y0 : 0; r <= y1 && r < rows; ++r) {
    dither->begin_row(r);
    int ys = (int)((r - (int64_t)y0) * h / nrows);
    int ye = (int)((r - (int64_t)y0 + 1) * h / nrows);

    for (int c = x0 > 0 ? x0 : 0; c <= x1 && c < columns; ++c) {
      int xs = (int)((c - (int64_t)x0) * w / ncols);
      int xe = (int)((c - (int64_t)x0 + 1) * w / ncols);

      CellColour px;
      if (area) {
        px = area_colour(desc, src, xs, xe > xs ? xe : xs + 1, ys, ye > ys ? ye : ys + 1);
      } else {
        uint32_t sr = 0, sg = 0, sb = 0, sa = 0;
        tm_sample_pixel(desc, src, (xs + xe) / 2, (ys + ye) / 2, &sr, &sg, &sb, &sa);
        px = {(int)sr, (int)sg, (int)sb, (int)sa};
      }

      // Transparent: the cell keeps what it showed and the next cell takes its dither column.
      if (desc->has_alpha && px.a < 2048) continue;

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
      int sector = H / 4096;
      int p = H % 4096;

      int fg, bg, level, d;
      if (pair_mode) {
        tm_tone_colour[4] = SECTOR_DARK[sector + 1];
        tm_tone_colour[5] = SECTOR_BRIGHT[sector + 1];
        tm_tone_colour[6] = SECTOR_DARK[sector];
        tm_tone_colour[7] = SECTOR_BRIGHT[sector];
        d = dither->current();
        int v = (V + d / 2) * 31 / 4096;
        d = dither->current();
        int s = (S + d / 2) * 31 / 4096;
        d = dither->current();
        int hh = (p + d) * 15 / 4096;
        int pair = pairs[v * 512 + s * 16 + hh];
        int tf = pair >> 4, tb = pair & 15;
        int J = tm_tone_distance_unchecked(tf, V, S, p);
        int K = tm_tone_distance_unchecked(tb, V, S, p);
        if (K > J) K = J;
        fg = tm_tone_colour[tf];
        bg = tm_tone_colour[tb];
        d = dither->current();
        // 24 * K passes 2^31 for far colours; J + K is 0 only with a table never built.
        level = J + K > 0 ? (int)((int64_t)24 * K / ((int64_t)J + K)) : 0;
      } else {
        bg = 0;
        d = dither->current();
        if (S < 8 * d + 512) {
          d = dither->current();
          fg = GREY_COLOURS[1 + (V + 8 * d) * 2 / 4096];
        } else {
          d = dither->current();
          bool bright = V > 4 * d + 2048;
          d = dither->current();
          int index = (H + 16 * d) / 4096;
          fg = bright ? SECTOR_BRIGHT[index] : SECTOR_DARK[index];
        }
        d = dither->current();
        level = (V + 2 * d) * 10 / 4096;
        d = dither->current();
      }
      unsigned char ch = (unsigned char)DENSITY_RAMP[level * 4 + d / 64];

      tm_set_colour(fg, bg);
      tm_plot(c, r, ch);
      dither->advance();
    }
  }
}
