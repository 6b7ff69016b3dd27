// test_tm_identity.h -- compares every conversion path with the cell walk: from the same
// starting state (grid, generator, tone colours, ordered dither positions, current colours)
// both must leave exactly the same state behind. Needs an open renderer (tm_init).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textmode/internal/tm_local.h"

namespace tm_identity {

// A small deterministic generator of the test's own, so that the program's one is untouched.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 11);
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
};

// Everything a conversion may change.
struct State {
  std::vector<unsigned char> ch, attr;
  uint32_t rand_state;
  int tone[TM_TONES];
  int ordered_row[3], ordered_col[3];
  int fg, bg;  // current colours
};

// The current colours, read by plotting into cell (0, 0) and putting the cell back.
inline void current_colours(int *fg, int *bg) {
  const CellGrid *g = tm_grid();
  unsigned char c = g->characters[0], a = g->attributes[0];
  tm_plot(0, 0, 'q');
  *fg = g->attributes[0] & 15;
  *bg = g->attributes[0] >> 4;
  g->characters[0] = c;
  g->attributes[0] = a;
}

inline State save() {
  const CellGrid *g = tm_grid();
  size_t n = (size_t)g->columns * g->rows;
  State s;
  s.ch.assign(g->characters, g->characters + n);
  s.attr.assign(g->attributes, g->attributes + n);
  s.rand_state = tm_rand_state();
  for (int t = 0; t < TM_TONES; ++t) s.tone[t] = tm_tone_colours()[t];
  for (int k = 0; k < 3; ++k) {
    s.ordered_row[k] = tm_ordered_source(k)->row;
    s.ordered_col[k] = tm_ordered_source(k)->col;
  }
  current_colours(&s.fg, &s.bg);
  return s;
}

inline void restore(const State &s) {
  const CellGrid *g = tm_grid();
  memcpy(g->characters, s.ch.data(), s.ch.size());
  memcpy(g->attributes, s.attr.data(), s.attr.size());
  tm_rand_set_state(s.rand_state);
  for (int t = 0; t < TM_TONES; ++t) tm_tone_colours()[t] = s.tone[t];
  for (int k = 0; k < 3; ++k) {
    tm_ordered_source(k)->row = s.ordered_row[k];
    tm_ordered_source(k)->col = s.ordered_col[k];
  }
  tm_set_colour(s.fg, s.bg);
}

// A random starting state: any grid, generator position, tone colours (greys 0..15, the
// sector tones anything, since they are bound before use), dither positions and colours.
inline State random_state(Rng &rng) {
  State s = save();
  for (size_t i = 0; i < s.ch.size(); ++i) {
    s.ch[i] = (unsigned char)rng.next();
    s.attr[i] = (unsigned char)rng.next();
  }
  s.rand_state = rng.next() ^ (rng.next() << 16);
  for (int t = 0; t < TM_TONES; ++t) s.tone[t] = rng.below(16);
  for (int k = 0; k < 3; ++k) {
    int mask = tm_ordered_source(k)->mask;
    s.ordered_row[k] = rng.below(mask + 1);
    s.ordered_col[k] = rng.below(mask + 1);
  }
  s.fg = rng.below(16);
  s.bg = rng.below(16);
  return s;
}

// Describes where two states differ; empty when they are the same.
inline std::string difference(const State &a, const State &b) {
  for (size_t i = 0; i < a.ch.size(); ++i)
    if (a.ch[i] != b.ch[i] || a.attr[i] != b.attr[i])
      return "cell " + std::to_string(i % 80) + "," + std::to_string(i / 80) + ": '" +
             std::to_string(a.ch[i]) + "' attr " + std::to_string(a.attr[i]) + " against '" +
             std::to_string(b.ch[i]) + "' attr " + std::to_string(b.attr[i]);
  if (a.rand_state != b.rand_state) return "generator state";
  for (int t = 0; t < TM_TONES; ++t)
    if (a.tone[t] != b.tone[t]) return "tone colour " + std::to_string(t);
  for (int k = 0; k < 3; ++k)
    if (a.ordered_row[k] != b.ordered_row[k] || a.ordered_col[k] != b.ordered_col[k])
      return "ordered dither " + std::to_string(k);
  if (a.fg != b.fg || a.bg != b.bg) return "current colours";
  return "";
}

// Runs the reference walk and then the chosen path from the same state; returns what differs.
inline std::string compare(int path, const State &start, int x0, int y0, int x1, int y1,
                           const SurfaceDesc *desc, const void *pixels) {
  restore(start);
  tm_convert_reference(x0, y0, x1, y1, desc, pixels);
  State want = save();
  restore(start);
  int before = tm_convert_path();
  tm_convert_use_path(path);
  tm_convert(x0, y0, x1, y1, desc, pixels);
  tm_convert_use_path(before);
  return difference(want, save());
}

// The paths this processor can run besides the reference.
inline std::vector<int> paths() {
  std::vector<int> p = {TM_PATH_SCALAR};
  int before = tm_convert_path();
  if (tm_convert_use_path(TM_PATH_SSE2)) p.push_back(TM_PATH_SSE2);
  if (tm_convert_use_path(TM_PATH_AVX2)) p.push_back(TM_PATH_AVX2);
  tm_convert_use_path(before);
  return p;
}

inline const char *path_name(int path) {
  switch (path) {
    case TM_PATH_AVX2: return "avx2";
    case TM_PATH_SSE2: return "sse2";
    default: return "scalar";
  }
}

struct Mode {
  int colours, sampling, dither;
};

// The 20 combinations of colour mode, sampling and dither.
inline std::vector<Mode> all_modes() {
  std::vector<Mode> m;
  for (int c : {TM_COLOURS_PAIR, TM_COLOURS_INK})
    for (int s : {TM_SAMPLE_AREA, TM_SAMPLE_CENTRE})
      for (int d = TM_DITHER_NONE; d <= TM_DITHER_RANDOM; ++d) m.push_back({c, s, d});
  return m;
}

inline void set_mode(const Mode &m) {
  tm_option(m.colours);
  tm_option(m.sampling);
  tm_option(m.dither);
}

// A pixel layout: bits per pixel and the four masks.
struct Layout {
  const char *name;
  unsigned bpp;
  uint32_t r, g, b, a;
};

inline const Layout LAYOUTS[] = {
    {"rgba32", 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {"rgba32 alpha", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
    {"bgra32 alpha", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    {"argb32 no blue", 32, 0xFF00, 0xFF0000, 0, 0xFF},
    {"12-bit channels", 32, 0xFFF, 0xFFF000, 0xFF000000u, 0},
    {"rgb24", 24, 0xFF, 0xFF00, 0xFF0000, 0},
    {"rgb565", 16, 0xF800, 0x07E0, 0x001F, 0},
    {"argb4444", 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {"grey8", 8, 0xE0, 0x1C, 0x03, 0},
    {"rgb332 in 12 bits", 12, 0xE0, 0x1C, 0x03, 0},
};

// An 8-bit channel value put into the field of mask (a run of up to 12 bits): its top bits,
// or moved up when the field is wider than 8 bits.
inline uint32_t to_field(unsigned v, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0, bits = 0;
  while (!(mask >> shift & 1)) ++shift;
  while (shift + bits < 32 && (mask >> (shift + bits) & 1)) ++bits;
  uint32_t f = bits >= 8 ? (uint32_t)v << (bits - 8) : (uint32_t)v >> (8 - bits);
  return f << shift & mask;
}

// Writes the pixel (r, g, b, a) in the layout at p: the channels in their fields, least
// significant byte first; a paletted layout takes the mean of r, g, b as its grey index.
inline void pack_pixel(const Layout &lay, unsigned r, unsigned g, unsigned b, unsigned a,
                       unsigned char *p) {
  const int bytes = (int)lay.bpp / 8;
  uint32_t raw = lay.bpp == 8 ? (r + g + b) / 3
                              : to_field(r, lay.r) | to_field(g, lay.g) | to_field(b, lay.b) |
                                    to_field(a, lay.a);
  for (int k = 0; k < bytes; ++k) p[k] = (unsigned char)(raw >> (8 * k));
}

}  // namespace tm_identity
