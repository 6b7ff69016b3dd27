// test_tm_convert_paths.cpp -- every conversion path gives exactly what the cell walk gives,
// in every mode, pixel layout and rectangle, from random starting states; and the divisions
// the batched path does in floating point equal the integer ones over every reachable input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_tm_identity.h"
#include "textmode/con/tm_con_null.h"

namespace {

using namespace tm_identity;

enum { NOISE, EDGES, FLAT, SWEEP, FRAME_KINDS };

// Pixel bytes of one kind: noise, bytes from the edges of the range, one flat colour (alpha
// too), or a hue and value sweep with alpha stepping across the threshold.
std::vector<unsigned char> make_pixels(int kind, int bytes, int w, int h, int pitch, Rng &rng) {
  const size_t row = (size_t)(pitch < 0 ? -pitch : pitch);
  std::vector<unsigned char> px(row * h);
  static const unsigned char edge[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  unsigned char flat[4] = {(unsigned char)rng.next(), (unsigned char)rng.next(),
                           (unsigned char)rng.next(), (unsigned char)rng.next()};
  for (size_t i = 0; i < px.size(); ++i) {
    int x = (int)(i % row) / bytes, y = (int)(i / row);
    int k = (int)(i % (size_t)bytes);
    switch (kind) {
      case NOISE: px[i] = (unsigned char)rng.next(); break;
      case EDGES: px[i] = edge[rng.below((int)sizeof edge)]; break;
      case FLAT: px[i] = flat[k]; break;
      default:
        px[i] = (unsigned char)((x * (37 + 11 * k) + y * (5 + 23 * k)) * 255 / (w + h));
        break;
    }
  }
  return px;
}

struct Rect {
  int x0, y0, x1, y1;
};

TEST(TmConvertPaths, EveryPathMatchesTheCellWalk) {
  tm_shutdown();
  tmcon_null_reset();
  ASSERT_EQ(tm_init(), 0);
  const std::vector<int> path_list = paths();
  const std::vector<Mode> modes = all_modes();
  struct Size {
    int w, h;
    bool bottom_up;  // negative pitch: rows run upward from the given address
  };
  const Size sizes[] = {{160, 100, false}, {37, 23, false}, {413, 307, true}};
  const Rect rects[] = {{0, 0, 79, 49}, {79, 49, 0, 0},   {-40, 0, 119, 49},
                        {3, 5, 60, 40}, {10, 10, 10, 10}, {70, -3, 85, 2}};
  Rng rng(2024);
  int conversions = 0;
  for (const Layout &lay : LAYOUTS) {
    const int bytes = (int)lay.bpp / 8;
    for (const Size &sz : sizes) {
      const int row = sz.w * bytes + (sz.w & 3);  // some rows padded
      const int pitch = sz.bottom_up ? -row : row;
      SurfaceDesc *d = tm_surface_create(lay.bpp, sz.w, sz.h, pitch, lay.r, lay.g, lay.b, lay.a);
      ASSERT_NE(d, nullptr) << lay.name;
      for (int kind = 0; kind < FRAME_KINDS; ++kind) {
        std::vector<unsigned char> px = make_pixels(kind, bytes, sz.w, sz.h, pitch, rng);
        const unsigned char *base = px.data() + (sz.bottom_up ? (size_t)row * (sz.h - 1) : 0);
        for (const Mode &m : modes) {
          // The show's geometry in every mode; the others in a few.
          const bool show_size = sz.w == 160;
          for (const Rect &r : rects) {
            if (!(show_size && &r == &rects[0]) && rng.below(4) != 0) continue;
            set_mode(m);
            State start = random_state(rng);
            for (int path : path_list) {
              std::string diff = compare(path, start, r.x0, r.y0, r.x1, r.y1, d, base);
              ASSERT_EQ(diff, "") << path_name(path) << " " << lay.name << " " << sz.w << "x"
                                  << sz.h << " frame kind " << kind << " mode " << m.colours << "/"
                                  << m.sampling << "/" << m.dither << " rect " << r.x0 << ","
                                  << r.y0 << "," << r.x1 << "," << r.y1;
              ++conversions;
            }
          }
        }
      }
      tm_surface_free(d);
    }
  }
  EXPECT_GT(conversions, 2000);
  tm_shutdown();
}

// Pictures larger than the frame: blocks of 8 x 8 and 16 x 16, blocks that do not divide
// evenly, bands taller than the 16-bit column sums hold at once, rows wider than the columns
// held at once, and a block too wide for them (the general sampler's), by every path, in the
// area modes, from random states; the surfaces with byte channels take the column sums, the
// others the general sampler.
TEST(TmConvertPaths, LargeBlocksMatchTheCellWalk) {
  tm_shutdown();
  tmcon_null_reset();
  ASSERT_EQ(tm_init(), 0);
  struct Case {
    int w, h;
    bool bottom_up;
    Rect r;
  };
  const Case cases[] = {
      {640, 400, false, {0, 0, 79, 49}},  {1280, 800, false, {0, 0, 79, 49}},
      {1000, 700, true, {-3, 2, 90, 47}}, {37, 13000, false, {0, 0, 79, 49}},
      {5000, 60, false, {0, 0, 79, 9}},   {4100, 300, false, {5, 5, 5, 6}},
      {641, 401, false, {79, 49, 0, 0}},
  };
  const int layouts[] = {0, 1, 2, 3, 5};  // byte channels (with and without alpha), rgb24
  Rng rng(77);
  for (const Case &k : cases)
    for (int li : layouts) {
      const Layout &lay = LAYOUTS[li];
      const int bytes = (int)lay.bpp / 8, row = k.w * bytes;
      const int pitch = k.bottom_up ? -row : row;
      SurfaceDesc *d = tm_surface_create(lay.bpp, k.w, k.h, pitch, lay.r, lay.g, lay.b, lay.a);
      ASSERT_NE(d, nullptr);
      std::vector<unsigned char> px =
          make_pixels(li == 1 ? SWEEP : NOISE, bytes, k.w, k.h, pitch, rng);
      const unsigned char *base = px.data() + (k.bottom_up ? (size_t)row * (k.h - 1) : 0);
      for (const Mode &m : all_modes()) {
        if (m.sampling != TM_SAMPLE_AREA) continue;
        set_mode(m);
        const State start = random_state(rng);
        for (int path : paths())
          ASSERT_EQ(compare(path, start, k.r.x0, k.r.y0, k.r.x1, k.r.y1, d, base), "")
              << path_name(path) << " " << lay.name << " " << k.w << "x" << k.h << " mode "
              << m.colours << "/" << m.dither;
      }
      tm_surface_free(d);
    }
  tm_shutdown();
}

TEST(TmConvertPaths, OddGreyToneColoursFallBackToTheWalk) {
  // Tone colours outside 0..15 make tm_set_colour keep the earlier colours: the paths must
  // leave the same ones behind.
  tm_shutdown();
  tmcon_null_reset();
  ASSERT_EQ(tm_init(), 0);
  std::vector<unsigned char> px(160 * 100 * 4);
  Rng rng(7);
  for (auto &b : px) b = (unsigned char)rng.next();
  SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  set_mode({TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_RANDOM});
  State start = random_state(rng);
  start.tone[1] = 16;
  start.tone[2] = -1;
  for (int path : paths()) EXPECT_EQ(compare(path, start, 0, 0, 79, 49, d, px.data()), "");
  tm_surface_free(d);
  tm_shutdown();
}

// Centre sampling on surfaces up to the int range: a row (or column) of 2^31 - 1 pixels, with
// only the last one converted (the rectangle reaches far left or up, so that grid cell 0 takes
// the surface's last pixel). The pixel block holds just that pixel: the descriptor's address
// is placed so that pixel lands on it, and a wrong centre would read far outside.
TEST(TmConvertPaths, CentreSamplingOfSurfacesAsWideAsTheIntRange) {
  tm_shutdown();
  tmcon_null_reset();
  ASSERT_EQ(tm_init(), 0);
  const int huge = 2147483647;
  struct Case {
    const char *name;
    unsigned bpp;
    bool tall;  // huge height and width 1, rather than huge width and height 1
  };
  const Case cases[] = {{"grey8 wide", 8, false},
                        {"grey8 tall", 8, true},
                        {"rgba32 wide", 32, false},
                        {"rgba32 tall", 32, true}};
  std::vector<int> path_list = paths();
  path_list.push_back(TM_PATH_REFERENCE);
  for (const Case &c : cases) {
    const int bytes = (int)c.bpp / 8;
    // The last pixel's offset from the surface's start; on a 32-bit address space a surface of
    // 2^31 four-byte pixels cannot exist.
    const uint64_t last = (uint64_t)(huge - 1) * (uint64_t)bytes;
    if (last > (uint64_t)PTRDIFF_MAX / 2) continue;
    SurfaceDesc *d = c.tall ? tm_surface_create(c.bpp, 1, huge, bytes, 0xFF, 0xFF00, 0xFF0000, 0)
                            : tm_surface_create(c.bpp, huge, 1, bytes, 0xFF, 0xFF00, 0xFF0000, 0);
    ASSERT_NE(d, nullptr) << c.name;
    SurfaceDesc *one = tm_surface_create(c.bpp, 1, 1, bytes, 0xFF, 0xFF00, 0xFF0000, 0);
    unsigned char block[64] = {0};
    const unsigned char colour[4] = {250, 40, 90, 0};
    memcpy(block + 16, colour, (size_t)bytes);
    const unsigned char *pixels =
        (const unsigned char *)((uintptr_t)(block + 16) - (uintptr_t)last);
    for (int colours : {TM_COLOURS_PAIR, TM_COLOURS_INK}) {
      set_mode({colours, TM_SAMPLE_CENTRE, TM_DITHER_NONE});
      for (int path : path_list) {
        SCOPED_TRACE(std::string(c.name) + " " +
                     (path == TM_PATH_REFERENCE ? "walk" : path_name(path)));
        tm_convert_use_path(path);
        // What the pixel shows as the only pixel of a 1 x 1 surface over cell (0, 0).
        memset(tm_grid()->characters, 0, 4000);
        memset(tm_grid()->attributes, 0, 4000);
        tm_convert(0, 0, 0, 0, one, block + 16);
        const unsigned char want_ch = tm_grid()->characters[0];
        const unsigned char want_attr = tm_grid()->attributes[0];
        ASSERT_NE(want_ch, 0);
        memset(tm_grid()->characters, 0, 4000);
        memset(tm_grid()->attributes, 0, 4000);
        if (c.tall)
          tm_convert(0, -(huge - 1), 0, 0, d, pixels);
        else
          tm_convert(-(huge - 1), 0, 0, 0, d, pixels);
        EXPECT_EQ(tm_grid()->characters[0], want_ch);
        EXPECT_EQ(tm_grid()->attributes[0], want_attr);
        // Only cell (0, 0) lies in both the rectangle and the grid.
        EXPECT_EQ(tm_grid()->characters[1], 0);
        EXPECT_EQ(tm_grid()->characters[80], 0);
      }
    }
    tm_convert_use_path(TM_PATH_AUTO);
    tm_surface_free(one);
    tm_surface_free(d);
  }
  tm_shutdown();
}

// The batched path's claim: for integers a, b with |a| < 2^24 and 0 < b < 2^24 the single-
// precision quotient, truncated, is the integer quotient truncated toward zero. Checked here
// for every numerator and divisor that saturation and hue can meet.
TEST(TmConvertPaths, SinglePrecisionDivisionsAreExactWhereUsed) {
  long bad = 0;
  // Saturation: delta * 4095 / V with 1 <= delta <= V <= 4095.
  for (int v = 1; v <= 4095; ++v) {
    const float fv = (float)v;
    for (int delta = 1; delta <= v; ++delta)
      bad += (int)((float)(delta * 4095) / fv) != delta * 4095 / v;
  }
  // Hue: x * 4096 / delta with |x| <= delta <= 4095, x the difference of two channels.
  for (int delta = 1; delta <= 4095; ++delta) {
    const float fd = (float)delta;
    for (int x = -delta; x <= delta; ++x) bad += (int)((float)(x * 4096) / fd) != x * 4096 / delta;
  }
  EXPECT_EQ(bad, 0);
}

// The AVX2 path's ramp level: floor(24 K / (J + K)) for 0 <= K <= J < 2^30 from a single-
// precision estimate, corrected by the sign of the remainder in wrapping 32-bit arithmetic.
// The same steps in scalar code, against 64-bit integers: near and at every whole quotient
// (K / J = m / (24 - m) scaled up, and one off) and over random distances of every size.
TEST(TmConvertPaths, EstimatedLevelEqualsTheFloor) {
  auto estimated = [](int32_t J, int32_t K) {
    int32_t sum = J + K > 1 ? J + K : 1;
    int32_t m = (int32_t)((float)K * 24.0f / (float)sum);
    int32_t r = (int32_t)((uint32_t)K * 24u - (uint32_t)m * (uint32_t)sum);
    return m - (r < 0) + (r > sum - 1);
  };
  auto exact = [](int64_t J, int64_t K) { return J + K == 0 ? 0 : (int)(24 * K / (J + K)); };
  Rng rng(31);
  long bad = 0, checked = 0;
  const int64_t top = (int64_t)1 << 30;
  for (int m = 0; m <= 12; ++m)
    for (int i = 0; i < 20000; ++i) {
      const int64_t scale = 1 + rng.next() % (uint32_t)(top / 24);
      const int64_t K = m * scale, J = (24 - m) * scale;
      for (int dk = -1; dk <= 1; ++dk)
        for (int dj = -1; dj <= 1; ++dj) {
          const int64_t k = K + dk, j = J + dj;
          if (k < 0 || k > j || j >= top) continue;
          bad += estimated((int32_t)j, (int32_t)k) != exact(j, k);
          ++checked;
        }
    }
  for (int i = 0; i < 2000000; ++i) {
    const int bits = 1 + rng.below(30);
    int64_t a = rng.next() % ((uint32_t)1 << bits), b = rng.next() % ((uint32_t)1 << bits);
    if (a > b) std::swap(a, b);
    bad += estimated((int32_t)b, (int32_t)a) != exact(b, a);
    ++checked;
  }
  EXPECT_EQ(bad, 0) << "of " << checked;
}

TEST(TmConvertPaths, PathChoice) {
  EXPECT_EQ(tm_convert_use_path(TM_PATH_SCALAR), 1);
  EXPECT_EQ(tm_convert_path(), TM_PATH_SCALAR);
  EXPECT_EQ(tm_convert_use_path(TM_PATH_REFERENCE), 1);
  EXPECT_EQ(tm_convert_path(), TM_PATH_REFERENCE);
  EXPECT_EQ(tm_convert_use_path(99), 0);
  EXPECT_EQ(tm_convert_path(), TM_PATH_REFERENCE);
  EXPECT_EQ(tm_convert_use_path(TM_PATH_AUTO), 1);
  EXPECT_NE(tm_convert_path(), TM_PATH_REFERENCE);
  EXPECT_NE(tm_convert_path(), TM_PATH_AUTO);
#if defined(__x86_64__) || defined(_M_X64)
  // Every x86-64 processor has SSE2: the automatic choice is never the path without kernels.
  EXPECT_NE(tm_convert_path(), TM_PATH_SCALAR);
  EXPECT_EQ(tm_convert_use_path(TM_PATH_SSE2), 1);
  EXPECT_EQ(tm_convert_path(), TM_PATH_SSE2);
  tm_convert_use_path(TM_PATH_AUTO);
#endif
}

}  // namespace
