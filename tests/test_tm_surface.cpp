// test_tm_surface.cpp -- surface descriptors and pixel sampling.
#include "textmode/internal/tm_engine.h"

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks how channel masks turn into shifts and scales, which surface layouts are accepted, and
// what a sampled pixel adds to four running sums. Channels are widened towards 12 bits: a masked
// value goes down by the channel's shift and up by its scale, so an 8-bit 255 adds 4080. The
// descriptor is created without a pixel pointer; the buffer is handed in with every sample and
// must match the depth and pitch given at creation.
struct Sums {
  uint32_t r = 0, g = 0, b = 0, a = 0;
};

Sums sample(const SurfaceDesc *d, const unsigned char *px, int x, int y) {
  Sums s;
  tm_sample_pixel(d, px, x, y, &s.r, &s.g, &s.b, &s.a);
  return s;
}

// A scale is 12 less the length of the mask's lowest run of ones: 0xF800 has five, giving 7, and
// 32 ones give -20. A zero mask gives 0 for both.
TEST(TmSurface, MaskShiftScale) {
  const struct {
    uint32_t mask;
    int shift, scale;
  } cases[] = {
      {0xFF, 0, 4},
      {0xFF00, 8, 4},
      {0xFF0000, 16, 4},
      {0xFF000000u, 24, 4},
      {0xF800, 11, 7},
      {0x07E0, 5, 6},
      {0x001F, 0, 7},
      {0x0FFF, 0, 0},
      {0, 0, 0},
      // Only the lowest run counts.
      {0x0F0F, 0, 8},
      {0x80000000u, 31, 11},
      {0xFFFFFFFFu, 0, -20},
  };
  for (const auto &c : cases) {
    // Both start at -99, so the zero mask passes only if its zeros are really written.
    int shift = -99, scale = -99;
    tm_mask_shift_scale(c.mask, &shift, &scale);
    EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
    EXPECT_EQ(scale, c.scale) << std::hex << c.mask;
  }
}

// Depths of 7 and 33 are refused, width and height must be positive, and the pitch may be negative
// but not zero. A non-zero channel mask must be a single run of at most 12 ones, unless the
// surface is paletted.
TEST(TmSurface, CreateRejectsBadParameters) {
  const struct {
    unsigned bpp;
    int w, h, pitch;
    uint32_t r, g, b, a;
    bool ok;
  } cases[] = {
      {32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0, true},
      {8, 4, 3, 4, 0, 0, 0, 0, true},
      {7, 4, 3, 4, 0, 0, 0, 0, false},
      {33, 4, 3, 16, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {0, 4, 3, 16, 0, 0, 0, 0, false},
      {32, 0, 3, 16, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {32, 4, 0, 16, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {32, 4, 3, 0, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {32, -4, 3, 16, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {32, 4, -3, 16, 0xFF, 0xFF00, 0xFF0000, 0, false},
      {32, 4, 3, -16, 0xFF, 0xFF00, 0xFF0000, 0, true},  // bottom-up rows
      {32, 4, 3, 16, 0xFFFF, 0xFF0000, 0, 0, false},     // 16-bit run
      {32, 4, 3, 16, 0x0F0F, 0, 0, 0, false},            // two runs
      {16, 4, 3, 8, 0x0FFF, 0xF000, 0, 0, true},         // 12 bits is the widest
      {8, 4, 3, 4, 0xFFFF, 0x0F0F, 0, 0, true},          // masks unused when paletted
  };
  for (const auto &c : cases) {
    SurfaceDesc *d = tm_surface_create(c.bpp, c.w, c.h, c.pitch, c.r, c.g, c.b, c.a);
    EXPECT_EQ(d != nullptr, c.ok) << "bpp " << c.bpp << " " << c.w << "x" << c.h << " pitch "
                                  << c.pitch << " masks " << std::hex << c.r << " " << c.g;
    // Rejected cases pass null here, so freeing must accept it.
    tm_surface_free(d);
  }
  tm_surface_free(nullptr);
}

TEST(TmSurface, FrameDescriptorSamplesBytesTimes16) {
  SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->paletted, 0);
  EXPECT_EQ(d->has_alpha, 0);
  EXPECT_EQ(d->width, 160);
  EXPECT_EQ(d->height, 100);
  EXPECT_EQ(d->pitch, 640);
  const int shifts[4] = {0, 8, 16, 0}, scales[4] = {4, 4, 4, 0};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(d->shift[c], shifts[c]);
    EXPECT_EQ(d->scale[c], scales[c]);
  }
  std::vector<unsigned char> px(640 * 100, 0);
  // Pixel (3, 2): bytes R, G, B, A.
  unsigned char *p = &px[2 * 640 + 3 * 4];
  // The fourth byte is set although no mask covers it, so the alpha sum has to stay 0.
  p[0] = 255, p[1] = 128, p[2] = 0, p[3] = 77;
  Sums s = sample(d, px.data(), 3, 2);
  EXPECT_EQ(s.r, 4080u);
  EXPECT_EQ(s.g, 2048u);
  EXPECT_EQ(s.b, 0u);
  EXPECT_EQ(s.a, 0u);
  // Sampling adds to what the sums hold; the neighbours (2, 2) and (3, 1) are black.
  tm_sample_pixel(d, px.data(), 3, 2, &s.r, &s.g, &s.b, &s.a);
  tm_sample_pixel(d, px.data(), 2, 2, &s.r, &s.g, &s.b, &s.a);
  tm_sample_pixel(d, px.data(), 3, 1, &s.r, &s.g, &s.b, &s.a);
  EXPECT_EQ(s.r, 8160u);
  EXPECT_EQ(s.g, 4096u);
  tm_surface_free(d);
}

TEST(TmSurface, PalettedSurfaceIsAGreyRamp) {
  SurfaceDesc *d = tm_surface_create(8, 3, 2, 5, 0xFF, 0, 0, 0xFF);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->paletted, 1);
  EXPECT_EQ(d->has_alpha, 0);
  // Rows of 5 bytes, 3 used; row 1 holds 255, 128, 0.
  const unsigned char px[10] = {1, 2, 3, 9, 9, 255, 128, 0, 9, 9};
  const struct {
    int x;
    uint32_t grey;
  } cases[] = {{0, 4079}, {1, 2047}, {2, 0}};
  // A byte i gives i * 4095 / 256, rounded down, in red, green and blue: 255 gives 4079 and 128
  // gives 2047. The masks passed at creation play no part, so alpha stays 0 despite its 0xFF.
  for (const auto &c : cases) {
    Sums s = sample(d, px, c.x, 1);
    EXPECT_EQ(s.r, c.grey);
    EXPECT_EQ(s.g, c.grey);
    EXPECT_EQ(s.b, c.grey);
    EXPECT_EQ(s.a, 0u);
  }
  EXPECT_EQ(sample(d, px, 1, 0).r, 2u * 4095 / 256);
  tm_surface_free(d);
}

TEST(TmSurface, SixteenBitSurface) {
  SurfaceDesc *d = tm_surface_create(16, 2, 2, 6, 0xF800, 0x07E0, 0x001F, 0);
  ASSERT_NE(d, nullptr);
  // Row 0: 0xFFFF, 0xF800 (bytes 0x00, 0xF8); row 1: 0x07E0, 0x001F.
  const unsigned char px[12] = {0xFF, 0xFF, 0x00, 0xF8, 7, 7, 0xE0, 0x07, 0x1F, 0x00, 7, 7};
  // Full channels do not reach the same sum: five bits give 31 << 7 = 3968 and six give 63 << 6 =
  // 4032.
  Sums s = sample(d, px, 0, 0);
  EXPECT_EQ(s.r, 3968u);
  EXPECT_EQ(s.g, 4032u);
  EXPECT_EQ(s.b, 3968u);
  s = sample(d, px, 1, 0);
  EXPECT_EQ(s.r, 3968u);
  EXPECT_EQ(s.g, 0u);
  EXPECT_EQ(s.b, 0u);
  s = sample(d, px, 0, 1);
  EXPECT_EQ(s.r, 0u);
  EXPECT_EQ(s.g, 4032u);
  s = sample(d, px, 1, 1);
  EXPECT_EQ(s.g, 0u);
  EXPECT_EQ(s.b, 3968u);
  tm_surface_free(d);
}

TEST(TmSurface, TwentyFourBitSurfaceReadsLowByteFirst) {
  // Blue in the low byte, red in the high byte, as a BGR byte order would store it.
  SurfaceDesc *d = tm_surface_create(24, 2, 1, 6, 0xFF0000, 0x00FF00, 0x0000FF, 0);
  ASSERT_NE(d, nullptr);
  // The first pixel reads as 0x302010. The second ends on the array's last byte, so a four-byte
  // read there would run past it.
  const unsigned char px[6] = {0x10, 0x20, 0x30, 0xFF, 0x00, 0x01};
  Sums s = sample(d, px, 0, 0);
  EXPECT_EQ(s.r, 0x30u * 16);
  EXPECT_EQ(s.g, 0x20u * 16);
  EXPECT_EQ(s.b, 0x10u * 16);
  s = sample(d, px, 1, 0);
  EXPECT_EQ(s.r, 0x01u * 16);
  EXPECT_EQ(s.g, 0u);
  EXPECT_EQ(s.b, 0xFFu * 16);
  tm_surface_free(d);
}

TEST(TmSurface, ThirtyTwoBitAlphaAndOddDepths) {
  SurfaceDesc *d = tm_surface_create(32, 1, 1, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->has_alpha, 1);
  const unsigned char px[4] = {0x01, 0x02, 0x03, 0x80};  // word 0x80030201
  Sums s = sample(d, px, 0, 0);
  EXPECT_EQ(s.r, 0x03u * 16);
  EXPECT_EQ(s.g, 0x02u * 16);
  EXPECT_EQ(s.b, 0x01u * 16);
  // Alpha 0x80 adds 0x80 << 4 = 2048 and does not scale the colours above.
  EXPECT_EQ(s.a, 2048u);
  tm_surface_free(d);

  // 12 bits per pixel read one byte per pixel and are not paletted.
  d = tm_surface_create(12, 3, 1, 3, 0x0F, 0xF0, 0, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->paletted, 0);
  const unsigned char px12[3] = {0x00, 0x5A, 0xFF};
  s = sample(d, px12, 1, 0);
  // 0x5A splits into nibbles: the low 0xA goes to red and the high 5 to green, each four bits wide
  // and so scaled by 8.
  EXPECT_EQ(s.r, 0xAu << 8);
  EXPECT_EQ(s.g, 0x5u << 8);
  EXPECT_EQ(s.b, 0u);  // a zero mask always adds 0
  tm_surface_free(d);
}

TEST(TmSurface, NegativePitchWalksRowsUpward) {
  // Bottom-up storage: the top row is the last in memory.
  const unsigned char mem[8] = {0, 0, 0, 0, 255, 0, 0, 0};
  SurfaceDesc *d = tm_surface_create(32, 1, 2, -4, 0xFF, 0xFF00, 0xFF0000, 0);
  ASSERT_NE(d, nullptr);
  // The pointer passed is that of the top row, not the start of the buffer; y = 1 then steps back
  // four bytes to mem[0].
  EXPECT_EQ(sample(d, mem + 4, 0, 0).r, 4080u);
  EXPECT_EQ(sample(d, mem + 4, 0, 1).r, 0u);
  tm_surface_free(d);
}

}  // namespace
