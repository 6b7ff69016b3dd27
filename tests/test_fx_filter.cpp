// test_fx_filter.cpp -- the rectangle rule and the numbers of blur, grain, levels and inversion.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "fx/fx.h"
#include "textmode/tm_rand.h"

namespace {

bool same(const Pixel &a, const Pixel &b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// A busy picture: channels differ from each other and from pixel to pixel; A is marked.
void fill_pattern(Pixel *pic) {
  for (int y = 0; y < FB_HEIGHT; ++y)
    for (int x = 0; x < FB_WIDTH; ++x)
      pic[y * FB_WIDTH + x] = Pixel{(unsigned char)(x * 7 + y * 3), (unsigned char)(x * y),
                                    (unsigned char)(255 - x - y), (unsigned char)(x ^ y)};
}

void fill(Pixel *pic, Pixel p) {
  for (int k = 0; k < FB_PIXELS; ++k) pic[k] = p;
}

using Filter = std::function<void(Pixel *, int, int, int, int)>;

struct NamedFilter {
  const char *name;
  Filter run;
};

// Each filter with parameters that change every pixel they touch; the generator is reset so
// that two runs of the grain filter draw the same values.
std::vector<NamedFilter> all_filters() {
  return {
      {"blur", [](Pixel *p, int a, int b, int c, int d) { fx_blur(p, a, b, c, d, 3); }},
      {"noise",
       [](Pixel *p, int a, int b, int c, int d) {
         tm_rand_reset();
         fx_noise(p, a, b, c, d, 255);
       }},
      {"levels", [](Pixel *p, int a, int b, int c, int d) { fx_levels(p, a, b, c, d, 20, 200); }},
      {"invert", [](Pixel *p, int a, int b, int c, int d) { fx_invert(p, a, b, c, d); }},
  };
}

struct RectCase {
  int x0, y0, x1, y1;      // as passed
  int ex0, ey0, ex1, ey1;  // what it must act like; empty when ex0 == ex1
};

class FxFilterRect : public testing::TestWithParam<RectCase> {};

TEST_P(FxFilterRect, ClampsLikeTheEquivalentRectangle) {
  const RectCase c = GetParam();
  static FrameBuffer got, want, orig;
  fill_pattern(orig);
  for (const NamedFilter &f : all_filters()) {
    memcpy(got, orig, sizeof got);
    memcpy(want, orig, sizeof want);
    tm_rand_reset();
    f.run(got, c.x0, c.y0, c.x1, c.y1);
    uint32_t state_after = tm_rand_state();
    if (c.ex0 != c.ex1)
      f.run(want, c.ex0, c.ey0, c.ex1, c.ey1);
    else
      tm_rand_reset();
    EXPECT_EQ(memcmp(got, want, sizeof got), 0) << f.name;
    EXPECT_EQ(state_after, tm_rand_state()) << f.name << ": draws differ";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FxFilterRect,
    testing::Values(RectCase{-5, -5, 200, 200, 0, 0, 160, 100},
                    RectCase{10, 10, 10, 50, 0, 0, 0, 0},            // no columns
                    RectCase{0, 60, 160, 40, 0, 0, 0, 0},            // inverted rows
                    RectCase{170, 0, 200, 100, 0, 0, 0, 0},          // starts beyond the right edge
                    RectCase{0, 0, 65536 + 50, 100, 0, 0, 50, 100},  // low 16 bits: x1 = 50
                    RectCase{0, 0, 65535, 100, 0, 0, 0, 0},          // x1 = -1
                    RectCase{-65536 + 30, 5, 40, 9, 30, 5, 40, 9},   // x0 = 30
                    RectCase{150, 95, 170, 105, 150, 95, 160, 100}));

TEST(FxBlur, OneBrightPixelSpreadsIntoAFiveByFiveSquare) {
  static FrameBuffer pic;
  fill(pic, Pixel{0, 0, 0, 0});
  pic[50 * FB_WIDTH + 80] = Pixel{255, 255, 255, 99};
  fx_blur(pic, 0, 0, 160, 100, 2);
  for (int y = 0; y < FB_HEIGHT; ++y) {
    for (int x = 0; x < FB_WIDTH; ++x) {
      bool in = x >= 78 && x <= 82 && y >= 48 && y <= 52;
      unsigned char v = in ? 10 : 0;  // 255 / 5 = 51 along the row, 51 / 5 = 10 down the column
      const Pixel &p = pic[y * FB_WIDTH + x];
      ASSERT_TRUE(p.r == v && p.g == v && p.b == v) << x << "," << y;
    }
  }
  EXPECT_EQ(pic[50 * FB_WIDTH + 80].a, 99);
}

TEST(FxBlur, EdgesAverageOnlyTheTapsInside) {
  // One row, so the column pass has a single tap and changes nothing.
  static FrameBuffer pic;
  fill(pic, Pixel{0, 0, 0, 0});
  pic[7 * FB_WIDTH + 10] = Pixel{255, 0, 60, 0};
  fx_blur(pic, 10, 7, 20, 8, 2);
  const Pixel *row = pic + 7 * FB_WIDTH;
  // At the edge 3 taps count, one further in 4, then 5.
  EXPECT_EQ(row[10].r, 85);
  EXPECT_EQ(row[11].r, 63);
  EXPECT_EQ(row[12].r, 51);
  EXPECT_EQ(row[13].r, 0);
  EXPECT_EQ(row[10].b, 20);
  EXPECT_EQ(row[10].g, 0);
  EXPECT_EQ(row[9].r, 0);
}

TEST(FxBlur, CornerOfThePictureAveragesFewerTaps) {
  // Radius 2 in the bottom-right corner: 3, 4 and 5 taps along the row, then down the column.
  static FrameBuffer pic;
  fill(pic, Pixel{0, 0, 0, 0});
  pic[99 * FB_WIDTH + 159] = Pixel{255, 255, 255, 0};
  fx_blur(pic, 150, 90, 160, 100, 2);
  // Row pass: columns 157, 158, 159 of row 99 become 51, 63, 85 (5, 4, 3 taps); the column
  // pass then averages 5, 4 and 3 taps for rows 97, 98, 99.
  const int want[3][3] = {{10, 12, 17}, {12, 15, 21}, {17, 21, 28}};  // [row][column]
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(pic[(97 + j) * FB_WIDTH + 157 + i].g, want[j][i]) << 157 + i << "," << 97 + j;
  EXPECT_EQ(pic[96 * FB_WIDTH + 159].g, 0);
  EXPECT_EQ(pic[99 * FB_WIDTH + 156].g, 0);
}

TEST(FxBlur, BlockReadsAndChangesNothingOutside) {
  static FrameBuffer pic, orig;
  fill_pattern(pic);
  // A uniform 20 x 20 block inside a busy picture: if anything outside were read, the block's
  // edges would change.
  for (int y = 20; y < 40; ++y)
    for (int x = 40; x < 60; ++x) pic[y * FB_WIDTH + x] = Pixel{200, 30, 90, 5};
  memcpy(orig, pic, sizeof pic);
  fx_blur(pic, 40, 20, 60, 40, 5);
  EXPECT_EQ(memcmp(pic, orig, sizeof pic), 0);
}

TEST(FxBlur, RadiusZeroAndItsLowBitsChangeNothing) {
  static FrameBuffer pic, orig;
  fill_pattern(pic);
  memcpy(orig, pic, sizeof pic);
  fx_blur(pic, 0, 0, 160, 100, 0);
  fx_blur(pic, 0, 0, 160, 100, 256);
  EXPECT_EQ(memcmp(pic, orig, sizeof pic), 0);
}

struct NoiseCase {
  int amount;
  int lo, hi;  // the range of offsets
};

class FxNoiseAmount : public testing::TestWithParam<NoiseCase> {};

TEST_P(FxNoiseAmount, OneDrawPerPixelRowByRowWithinBounds) {
  const NoiseCase c = GetParam();
  static FrameBuffer pic;
  fill(pic, Pixel{128, 250, 5, 42});
  const int x0 = 3, y0 = 2, x1 = 150, y1 = 97;
  tm_rand_reset();
  fx_noise(pic, x0, y0, x1, y1, c.amount);
  // Replay the generator: every pixel of the rectangle, in row order, took one draw.
  tm_rand_reset();
  int seen_lo = 1000, seen_hi = -1000;
  for (int y = 0; y < FB_HEIGHT; ++y) {
    for (int x = 0; x < FB_WIDTH; ++x) {
      const Pixel &p = pic[y * FB_WIDTH + x];
      if (x < x0 || x >= x1 || y < y0 || y >= y1) {
        ASSERT_TRUE(same(p, Pixel{128, 250, 5, 42})) << x << "," << y;
        continue;
      }
      int a = c.amount & 255;
      int n = tm_rand() % a - a / 2;
      seen_lo = n < seen_lo ? n : seen_lo;
      seen_hi = n > seen_hi ? n : seen_hi;
      int g = 250 + n > 255 ? 255 : 250 + n;
      int b = 5 + n < 0 ? 0 : 5 + n;
      ASSERT_EQ(p.r, 128 + n) << x << "," << y;
      ASSERT_EQ(p.g, g) << x << "," << y;
      ASSERT_EQ(p.b, b) << x << "," << y;
      ASSERT_EQ(p.a, 42);
    }
  }
  EXPECT_EQ(seen_lo, c.lo);
  EXPECT_EQ(seen_hi, c.hi);
  // The filter drew exactly as many values as the replay.
  uint32_t replayed = tm_rand_state();
  tm_rand_reset();
  fill(pic, Pixel{128, 250, 5, 42});
  fx_noise(pic, x0, y0, x1, y1, c.amount);
  EXPECT_EQ(tm_rand_state(), replayed);
}

INSTANTIATE_TEST_SUITE_P(Cases, FxNoiseAmount,
                         testing::Values(NoiseCase{1, 0, 0}, NoiseCase{2, -1, 0},
                                         NoiseCase{255, -127, 127}, NoiseCase{256 + 3, -1, 1}));

TEST(FxNoise, AmountZeroDrawsNothing) {
  static FrameBuffer pic, orig;
  fill_pattern(pic);
  memcpy(orig, pic, sizeof pic);
  tm_rand_reset();
  fx_noise(pic, 0, 0, 160, 100, 0);
  fx_noise(pic, 0, 0, 160, 100, 512);
  EXPECT_EQ(tm_rand_state(), 1u);
  EXPECT_EQ(memcmp(pic, orig, sizeof pic), 0);
}

struct LevelsCase {
  int lo, hi, in, out;
};

class FxLevelsMap : public testing::TestWithParam<LevelsCase> {};

TEST_P(FxLevelsMap, MapsEveryChannel) {
  const LevelsCase c = GetParam();
  static FrameBuffer pic;
  // The value under test in each channel in turn, with neighbours that must map on their own.
  pic[0] = Pixel{(unsigned char)c.in, 0, 0, 17};
  pic[1] = Pixel{0, (unsigned char)c.in, 0, 18};
  pic[2] = Pixel{0, 0, (unsigned char)c.in, 19};
  fx_levels(pic, 0, 0, 3, 1, c.lo, c.hi);
  EXPECT_EQ(pic[0].r, c.out);
  EXPECT_EQ(pic[1].g, c.out);
  EXPECT_EQ(pic[2].b, c.out);
  EXPECT_EQ(pic[0].g, pic[1].r);  // the zeros beside it map alike
  EXPECT_EQ(pic[0].a, 17);
  EXPECT_EQ(pic[2].a, 19);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FxLevelsMap,
    testing::Values(LevelsCase{64, 192, 0, 0}, LevelsCase{64, 192, 32, 0},
                    LevelsCase{64, 192, 100, 136}, LevelsCase{64, 192, 160, 255},
                    LevelsCase{64, 192, 255, 255}, LevelsCase{0, 255, 200, 200},
                    LevelsCase{0, 255, 255, 255},
                    LevelsCase{-127, 5, 100, 255},  // the flash: offset subtracted after scaling
                    LevelsCase{-2, 253, 1, 3},      // 1 * 256 / 255 + 2 = 3.0039
                    LevelsCase{0, 196, 147, 191},   // 147 * (256 / 196) is a hair below 192
                    LevelsCase{250, 500, 250, 6},   // fade: 256 - 250
                    LevelsCase{0, 1, 127, 255},     // 32512
                    LevelsCase{0, 1, 128, 0},       // 32768 wraps to -32768 in 16 bits
                    LevelsCase{0, 1, 200, 0},       // 51200 wraps negative
                    LevelsCase{65536 + 64, 192, 100, 136},  // lo by its low 16 bits
                    LevelsCase{10, 10, 200, 0}));           // no slope: black

TEST(FxLevels, ZeroToTwoFiftySixIsTheIdentity) {
  static FrameBuffer pic, orig;
  for (int k = 0; k < FB_PIXELS; ++k)
    pic[k] = Pixel{(unsigned char)k, (unsigned char)(k >> 3), (unsigned char)(k * 7), 3};
  memcpy(orig, pic, sizeof pic);
  fx_levels(pic, 0, 0, 160, 100, 0, 256);
  EXPECT_EQ(memcmp(pic, orig, sizeof pic), 0);
}

TEST(FxInvert, InvertsColourKeepsAlphaAndUndoesItself) {
  static FrameBuffer pic, orig;
  fill_pattern(pic);
  pic[0] = Pixel{0, 128, 255, 66};
  memcpy(orig, pic, sizeof pic);
  fx_invert(pic, 0, 0, 160, 100);
  EXPECT_TRUE(same(pic[0], Pixel{255, 127, 0, 66}));
  for (int k = 0; k < FB_PIXELS; ++k) ASSERT_EQ(pic[k].a, orig[k].a);
  fx_invert(pic, 0, 0, 160, 100);
  EXPECT_EQ(memcmp(pic, orig, sizeof pic), 0);
}

}  // namespace
