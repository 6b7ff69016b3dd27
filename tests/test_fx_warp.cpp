// test_fx_warp.cpp -- the sine warp, the rotozoom and the tunnel.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "fx/fx.h"

namespace {

bool same(const Pixel &a, const Pixel &b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Each picture pixel distinct: column in R, row in G, both in B and A.
void fill_coords(Pixel *pic) {
  for (int y = 0; y < FB_HEIGHT; ++y)
    for (int x = 0; x < FB_WIDTH; ++x)
      pic[y * FB_WIDTH + x] =
          Pixel{(unsigned char)x, (unsigned char)y, (unsigned char)(x + y), (unsigned char)(x ^ y)};
}

// A texture whose texel (column, row) holds column in R, row in G.
struct Texture {
  std::vector<Pixel> texels;
  Image image;
  Texture(int w, int h) : texels((size_t)w * h) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        texels[(size_t)r * w + c] = Pixel{(unsigned char)c, (unsigned char)r, 200, 50};
    image = Image{h, w, texels.data()};
  }
};

struct WarpCase {
  const char *name;
  float fx, fy, ax, ay, speed;
  int32_t time;
  std::function<void(int x, int y, int *sx, int *sy)> source;
};

class FxWarpMap : public testing::TestWithParam<WarpCase> {};

TEST_P(FxWarpMap, EveryPixelComesFromItsDisplacedSource) {
  const WarpCase c = GetParam();
  static FrameBuffer pic, orig;
  fill_coords(orig);
  memcpy(pic, orig, sizeof pic);
  fx_warp(pic, c.time, c.fx, c.fy, c.ax, c.ay, c.speed);
  for (int y = 0; y < FB_HEIGHT; ++y) {
    for (int x = 0; x < FB_WIDTH; ++x) {
      int sx, sy;
      c.source(x, y, &sx, &sy);
      ASSERT_TRUE(same(pic[y * FB_WIDTH + x], orig[sy * FB_WIDTH + sx]))
          << c.name << " at " << x << "," << y;
    }
  }
}

const float HALF_PI = 1.5707964f;

INSTANTIATE_TEST_SUITE_P(
    Cases, FxWarpMap,
    testing::Values(
        // All zero: sin 0 = 0 across, cos 0 = 1 down; the bottom row repeats.
        WarpCase{"still", 0, 0, 0, 0, 0, 12345,
                 [](int x, int y, int *sx, int *sy) {
                   *sx = x;
                   *sy = y + 1 > 99 ? 99 : y + 1;
                 }},
        // The clock turns every phase to just over a quarter: sin = 1, so x moves by ax + 1,
        // and cos is a hair below 0, so y + cos truncates toward zero to y - 1 (row 0 stays).
        WarpCase{"right edge", 0, 0, 500, 3, HALF_PI, 1,
                 [](int, int y, int *sx, int *sy) {
                   *sx = 159;
                   *sy = y > 0 ? y - 1 : 0;
                 }},
        WarpCase{"left edge", 0, 0, -500, 3, HALF_PI, 1,
                 [](int, int y, int *sx, int *sy) {
                   *sx = 0;
                   *sy = y > 0 ? y - 1 : 0;
                 }},
        WarpCase{"top edge", 0, 0, 0, -500, 0, 0,
                 [](int x, int, int *sx, int *sy) {
                   *sx = x;
                   *sy = 0;
                 }},
        WarpCase{"bottom edge", 0, 0, 7, 500, 0, 0,
                 [](int x, int, int *sx, int *sy) {
                   *sx = x;
                   *sy = 99;
                 }},
        // A displacement just below 2^63 still truncates to a huge column (clamped to 159);
        // one beyond the 64-bit range truncates to 0.
        WarpCase{"largest truncated", 0, 0, 9.22e18f, 3, HALF_PI, 1,
                 [](int, int y, int *sx, int *sy) {
                   *sx = 159;
                   *sy = y > 0 ? y - 1 : 0;
                 }},
        WarpCase{"beyond 64 bits", 0, 0, 9.23e18f, 3, HALF_PI, 1, [](int, int y, int *sx, int *sy) {
                   *sx = 0;
                   *sy = y > 0 ? y - 1 : 0;
                 }}));

TEST(FxWarp, WildParametersStayInsideThePicture) {
  // Out-of-range displacements (huge, infinite, NaN) land on edge or corner pixels.
  static FrameBuffer pic;
  const float inf = INFINITY;
  const float cases[][5] = {{0.3f, 0.7f, 1e30f, -1e30f, 0.01f},
                            {0.3f, 0.7f, inf, inf, 0.01f},
                            {NAN, 0.1f, 2, 2, 0.01f},
                            {0.05f, 0.05f, 3, 3, 1e30f}};
  for (const auto &c : cases) {
    fill_coords(pic);
    fx_warp(pic, 777, c[0], c[1], c[2], c[3], c[4]);
    for (const Pixel &p : pic) {
      ASSERT_LT(p.r, 160);
      ASSERT_LT(p.g, 100);
    }
  }
}

TEST(FxRotozoom, UnitZoomTilesTheTextureAroundItsCentre) {
  Texture tex(32, 32);
  static FrameBuffer pic;
  fx_rotozoom(0.0f, 1.0f, &tex.image, pic);
  for (int y = 0; y < FB_HEIGHT; ++y)
    for (int x = 0; x < FB_WIDTH; ++x)
      ASSERT_TRUE(same(pic[y * FB_WIDTH + x], Pixel{(unsigned char)((x - 80 + 16) & 31),
                                                    (unsigned char)((y - 50 + 16) & 31), 200, 50}))
          << x << "," << y;
}

TEST(FxRotozoom, NegativeZoomTurnsByHalfATurn) {
  Texture tex(64, 64);
  static FrameBuffer pic;
  fx_rotozoom(0.0f, -1.0f, &tex.image, pic);
  for (int y = 0; y < FB_HEIGHT; ++y)
    for (int x = 0; x < FB_WIDTH; ++x)
      ASSERT_TRUE(
          same(pic[y * FB_WIDTH + x], Pixel{(unsigned char)((32 - (x - 80)) & 63),
                                            (unsigned char)((32 - (y - 50)) & 63), 200, 50}))
          << x << "," << y;
}

TEST(FxRotozoom, ZeroZoomShowsTheCentreTexelEverywhere) {
  Texture tex(64, 64);
  static FrameBuffer pic;
  fx_rotozoom(1.234f, 0.0f, &tex.image, pic);
  for (const Pixel &p : pic) ASSERT_TRUE(same(p, Pixel{32, 32, 200, 50}));
}

TEST(FxRotozoom, CentreStaysOnTheMiddleTexel) {
  // The coordinates are stepped along rows and columns, so at most angles the centre pixel
  // sits a rounding error beside texel (32, 32): within one texel, never further.
  Texture tex(64, 64);
  static FrameBuffer pic;
  for (int k = 0; k < 64; ++k) {
    float angle = (float)k * 0.1f;
    float zoom = 0.25f + (float)(k % 5) * 0.5f;
    fx_rotozoom(angle, zoom, &tex.image, pic);
    const Pixel &p = pic[50 * FB_WIDTH + 80];
    EXPECT_TRUE(p.r == 31 || p.r == 32) << angle << " " << zoom << " col " << (int)p.r;
    EXPECT_TRUE(p.g == 31 || p.g == 32) << angle << " " << zoom << " row " << (int)p.g;
  }
  // At 0.01 rad the stepped column is 31.99999999999986 where the closed form gives 32.
  fx_rotozoom(0.01f, 1.0f, &tex.image, pic);
  EXPECT_EQ(pic[50 * FB_WIDTH + 80].r, 31);
  EXPECT_EQ(pic[50 * FB_WIDTH + 80].g, 32);
}

TEST(FxRotozoom, TexelZeroIsTwiceAsWideWhereTheSignChanges) {
  // zoom 0.5: along row 50 u = 32 + (x - 80) / 2 runs from -8 upwards. Truncation toward zero
  // maps -0.5, 0 and 0.5 to column 0; the wrapped copy at u = 64, 64.5 has the usual two.
  Texture tex(64, 64);
  static FrameBuffer pic;
  fx_rotozoom(0.0f, 0.5f, &tex.image, pic);
  std::vector<int> zero_cols, one_cols;
  for (int x = 0; x < FB_WIDTH; ++x) {
    if (pic[50 * FB_WIDTH + x].r == 0) zero_cols.push_back(x);
    if (pic[50 * FB_WIDTH + x].r == 1) one_cols.push_back(x);
  }
  EXPECT_EQ(zero_cols, (std::vector<int>{15, 16, 17, 144, 145}));
  EXPECT_EQ(one_cols, (std::vector<int>{18, 19, 146, 147}));
  EXPECT_EQ(pic[50 * FB_WIDTH + 14].r, 63);  // u = -1
  // Rows truncate the same way: zoom 1.5 gives v = 1.5 y - 43 down column 80, so row 27 has
  // v = -2.5, which truncates to -2 (texel row 62), and row 28 has v = -1 (row 63).
  fx_rotozoom(0.0f, 1.5f, &tex.image, pic);
  EXPECT_EQ(pic[27 * FB_WIDTH + 80].g, 62);
  EXPECT_EQ(pic[28 * FB_WIDTH + 80].g, 63);
  EXPECT_EQ(pic[29 * FB_WIDTH + 80].g, 0);  // v = 0.5
}

TEST(FxRotozoom, TextureThatIsNotSquareDrawsNothing) {
  Texture tex(64, 32);
  static FrameBuffer pic;
  for (Pixel &p : pic) p = Pixel{9, 9, 9, 9};
  fx_rotozoom(0.3f, 1.0f, &tex.image, pic);
  for (const Pixel &p : pic) ASSERT_TRUE(same(p, Pixel{9, 9, 9, 9}));
}

struct TunnelCase {
  float cx, cy;
  int w, h;
  int32_t time;
  int x, y;
  int col, row;
};

class FxTunnelTexel : public testing::TestWithParam<TunnelCase> {};

TEST_P(FxTunnelTexel, PicksTheTexelOfDistanceAndAngle) {
  const TunnelCase c = GetParam();
  Texture tex(c.w, c.h);
  static FrameBuffer pic;
  fx_tunnel(c.time, c.cx, c.cy, &tex.image, pic);
  const Pixel &p = pic[c.y * FB_WIDTH + c.x];
  EXPECT_EQ(p.r, c.col);
  EXPECT_EQ(p.g, c.row);
  EXPECT_EQ(p.a, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FxTunnelTexel,
    testing::Values(
        // Distance 100 (60, 80 from the centre): depth 160, column 160 * 64 * 0.004 = 40.96.
        TunnelCase{0, -30, 64, 64, 0, 60, 50, 40, 26},
        TunnelCase{0, -30, 64, 32, 0, 60, 50, 40, 13},    // rows count with the height
        TunnelCase{0, -30, 64, 64, 1000, 60, 50, 15, 0},  // both scroll with the clock
        TunnelCase{80, 50, 64, 64, 0, 80, 50, 0, 0},      // the exact centre: infinite depth
        // Row 50 meets the centre at its first pixel; from there the centre is 50.1, so
        // angles are taken against dy = -0.1 (with dy = 0 these would be 0 and 0).
        TunnelCase{80, 50, 64, 64, 0, 0, 50, 51, 63}, TunnelCase{80, 50, 64, 64, 0, 81, 50, 0, 5},
        // ... and the raised centre holds for the rows below (dy = 0.9, not 1: row 32).
        TunnelCase{80, 50, 64, 64, 0, 81, 51, 36, 34},
        TunnelCase{80, 50, 64, 64, 0, 81, 49, 16, 33},
        // Late in time the single-precision 0.1, 0.0001 and 0.004 show: taken in double
        // precision they would give column 63, row 21 and column 20 here.
        TunnelCase{83.5f, 47.25f, 64, 64, 1000000, 34, 91, 62, 30},
        TunnelCase{83.5f, 47.25f, 64, 64, 1000000, 59, 4, 19, 22},
        TunnelCase{83.5f, 47.25f, 64, 64, 1000000, 58, 5, 19, 23}));

TEST(FxTunnel, DepthColumnFallsWithDistance) {
  // Along the row of a centre above the picture, columns only change with the distance.
  Texture tex(64, 64);
  static FrameBuffer pic;
  fx_tunnel(0, 80.0f, -0.5f, &tex.image, pic);
  for (int x = 0; x < 80; ++x) {
    const Pixel &left = pic[10 * FB_WIDTH + x];
    const Pixel &mirror = pic[10 * FB_WIDTH + 160 - x];
    EXPECT_EQ(left.r, mirror.r) << x;  // same distance, same column
  }
}

// The tunnel pixel by pixel, as its definition reads: fx_atan of each ratio, truncations toward
// zero (0 beyond the 64-bit range), the centre raised where a row meets it.
static void tunnel_reference(int32_t t_ms, float cx, float cy, const Image &tex, Pixel *pic) {
  const auto trunc64 = [](double v) -> int64_t {
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? (int64_t)v : 0;
  };
  const int64_t w = tex.width, h = tex.height;
  const double t = (double)t_ms;
  for (int y = 0; y < FB_HEIGHT; ++y) {
    // The distance takes the centre before it is raised, the ratio after.
    const double dy_before = (double)y - (double)cy;
    const float dy2 = (float)(dy_before * dy_before);
    if (dy_before == 0.0) cy = (float)((double)cy + (double)0.1f);
    const double dy = (double)y - (double)cy;
    for (int x = 0; x < FB_WIDTH; ++x) {
      const double dx = (double)x - (double)cx;
      const float depth = (float)(200.0 / sqrt(dx * dx + (double)dy2) * 80.0);
      const double a = fx_atan((double)(float)dx / dy) * (double)0.15915458f;
      const int64_t row = trunc64((a - (double)0.0001f * t) * (double)h * 4.0) & (h - 1);
      const int64_t col =
          trunc64(((double)depth - (double)0.1f * t) * (double)w * (double)0.004f) & (w - 1);
      pic[y * FB_WIDTH + x] = tex.pixels[row * w + col];
    }
  }
}

TEST(FxTunnel, EveryPixelTakesTheTexelOfItsArctangent) {
  // Centres inside, beside and far from the picture, on a row and between rows; early and late
  // times (where rows are narrow in angle); sides that are powers of two and sides that are not.
  struct Case {
    float cx, cy;
    int32_t time;
  };
  const Case cases[] = {{80, 50, 0},          {83.5f, 47.25f, 1000000}, {0, -30, 1000},
                        {-400, 20.5f, 77777}, {159.9f, 99.9f, 9000000}, {80, 1e6f, 5},
                        {12.3f, 50, 2500000}, {NAN, NAN, 10},           {INFINITY, 50, 10}};
  const int sides[][2] = {{64, 64}, {256, 256}, {64, 32}, {5, 3}};
  static FrameBuffer pic, want;
  for (const auto &side : sides) {
    Texture tex(side[0], side[1]);
    for (const Case &c : cases) {
      for (int32_t step = 0; step < 4; ++step) {
        const int32_t t = c.time + 40 * step;
        const float cx = c.cx + 0.37f * (float)step, cy = c.cy - 0.21f * (float)step;
        fx_tunnel(t, cx, cy, &tex.image, pic);
        tunnel_reference(t, cx, cy, tex.image, want);
        int differ = 0, first = -1;
        for (int i = 0; i < FB_WIDTH * FB_HEIGHT; ++i)
          if (!same(pic[i], want[i]) && differ++ == 0) first = i;
        ASSERT_EQ(differ, 0) << side[0] << "x" << side[1] << " centre " << cx << "," << cy << " t "
                             << c.time + 40 * step << ": first at " << first;
      }
    }
  }
}

TEST(FxTunnel, OddSizesAndWildCentresStayInsideTheTexture) {
  Texture tex(3, 5);
  static FrameBuffer pic;
  const float centres[][2] = {{NAN, NAN}, {INFINITY, 50}, {1e30f, -1e30f}, {80, 1e8f}};
  for (const auto &c : centres) {
    fx_tunnel(123456, c[0], c[1], &tex.image, pic);
    for (const Pixel &p : pic) {
      ASSERT_LT(p.r, 3);
      ASSERT_LT(p.g, 5);
    }
  }
}

}  // namespace
