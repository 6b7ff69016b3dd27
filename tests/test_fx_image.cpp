// test_fx_image.cpp -- raw picture loading, freeing and the two blits.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fx/fx.h"

namespace {

const Pixel SENTINEL = {1, 2, 3, 4};

// CTest runs cases side by side: each process writes its own files.
std::string temp_path(const char *name) {
  return testing::TempDir() + "fx_image_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string &path, const void *data, size_t bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (bytes) fwrite(data, 1, bytes, f);
  fclose(f);
}

bool same(const Pixel &a, const Pixel &b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Every source pixel is distinct: column in R (low) and B (high), row in G.
std::vector<Pixel> coded_pixels(int w, int h) {
  std::vector<Pixel> p((size_t)w * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      p[(size_t)j * w + i] =
          Pixel{(unsigned char)(i & 255), (unsigned char)j, (unsigned char)(i >> 8), 77};
  return p;
}

TEST(FxImage, LoadsRawBytesInPixelOrder) {
  // 3 x 2, bytes R, G, B, A per pixel, rows top to bottom.
  unsigned char bytes[24];
  for (int k = 0; k < 24; ++k) bytes[k] = (unsigned char)(10 + k);
  std::string path = temp_path("3x2.raw");
  write_file(path, bytes, sizeof bytes);
  Image img = {0, 0, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(img_load_raw(path.c_str(), &img, 3, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  EXPECT_TRUE(same(img.pixels[0], Pixel{10, 11, 12, 13}));
  EXPECT_TRUE(same(img.pixels[2], Pixel{18, 19, 20, 21}));  // end of the top row
  EXPECT_TRUE(same(img.pixels[3], Pixel{22, 23, 24, 25}));  // start of the second row
  img_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
  img_free(&img);  // freeing an empty record changes nothing
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  remove(path.c_str());
}

TEST(FxImage, MissingFileGivesZeroBlockAndMessage) {
  Image img = {0, 0, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(img_load_raw("data/no_such_picture.raw", &img, 5, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EEEEEEEEEEEK!!!     file not found!!");
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.width, 5);
  EXPECT_EQ(img.height, 3);
  for (int k = 0; k < 15; ++k) EXPECT_TRUE(same(img.pixels[k], Pixel{0, 0, 0, 0})) << k;
  img_free(&img);
}

TEST(FxImage, ShortFileKeepsZerosBeyondWhatWasRead) {
  unsigned char bytes[9] = {200, 100, 50, 25, 9, 8, 7, 6, 5};  // two whole pixels and one byte
  std::string path = temp_path("short.raw");
  write_file(path, bytes, sizeof bytes);
  Image img = {0, 0, nullptr};
  EXPECT_EQ(img_load_raw(path.c_str(), &img, 4, 2), 0);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_TRUE(same(img.pixels[0], Pixel{200, 100, 50, 25}));
  EXPECT_TRUE(same(img.pixels[1], Pixel{9, 8, 7, 6}));
  EXPECT_TRUE(same(img.pixels[2], Pixel{5, 0, 0, 0}));
  for (int k = 3; k < 8; ++k) EXPECT_TRUE(same(img.pixels[k], Pixel{0, 0, 0, 0})) << k;
  img_free(&img);
  remove(path.c_str());
}

TEST(FxImage, BlockThatCannotBeHadLeavesRecordEmpty) {
  unsigned char byte = 1;
  std::string path = temp_path("one.raw");
  write_file(path, &byte, 1);
  Image img = {0, 0, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(img_load_raw(path.c_str(), &img, INT32_MAX, INT32_MAX), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EEEEEEEEEEEK!!!     not nuff mem!!");
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);

  // Every consumer of the empty record draws nothing.
  static FrameBuffer pic;
  for (Pixel &p : pic) p = SENTINEL;
  img_blit(&img, 0, 0, pic);
  img_blit_alpha(&img, 0, 0, pic);
  fx_rotozoom(0.5f, 1.0f, &img, pic);
  fx_tunnel(0, 80.0f, 50.0f, &img, pic);
  for (const Pixel &p : pic) ASSERT_TRUE(same(p, SENTINEL));
  remove(path.c_str());
}

struct BlitCase {
  int w, h, x, y;
  int dx0, dx1, dy0, dy1;  // picture area covered, half-open; empty when dx0 == dx1
};

class FxBlitClip : public testing::TestWithParam<BlitCase> {};

// The covered area must be exactly the expected one and carry the right source pixels;
// everything else keeps its old content. Both blits clip the same way.
TEST_P(FxBlitClip, CoversExactlyTheVisiblePart) {
  const BlitCase c = GetParam();
  std::vector<Pixel> src = coded_pixels(c.w, c.h);
  for (Pixel &p : src) p.a = 255;
  Image img = {c.h, c.w, src.data()};
  static FrameBuffer opaque, blended;
  for (int pass = 0; pass < 2; ++pass) {
    Pixel *pic = pass == 0 ? opaque : blended;
    for (int k = 0; k < FB_PIXELS; ++k) pic[k] = Pixel{0, 0, 0, 4};
    if (pass == 0)
      img_blit(&img, c.x, c.y, pic);
    else
      img_blit_alpha(&img, c.x, c.y, pic);
    for (int Y = 0; Y < FB_HEIGHT; ++Y) {
      for (int X = 0; X < FB_WIDTH; ++X) {
        const Pixel &got = pic[Y * FB_WIDTH + X];
        bool inside = X >= c.dx0 && X < c.dx1 && Y >= c.dy0 && Y < c.dy1;
        if (!inside) {
          ASSERT_TRUE(same(got, Pixel{0, 0, 0, 4})) << "pass " << pass << " at " << X << "," << Y;
          continue;
        }
        Pixel want = src[(size_t)(Y - c.y) * c.w + (X - c.x)];
        if (pass == 1) {  // a = 255 over black: one step darker, A kept
          want = Pixel{(unsigned char)(want.r * 255 >> 8), (unsigned char)(want.g * 255 >> 8),
                       (unsigned char)(want.b * 255 >> 8), 4};
        }
        ASSERT_TRUE(same(got, want)) << "pass " << pass << " at " << X << "," << Y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FxBlitClip,
    testing::Values(BlitCase{4353, 56, 320, 22, 0, 0, 0, 0},             // wholly right of it
                    BlitCase{4353, 56, 100, 22, 100, 160, 22, 78},       // columns 0..59
                    BlitCase{4353, 56, -4300, 22, 0, 53, 22, 78},        // columns 4300..4352
                    BlitCase{160, 100, -10, -10, 0, 150, 0, 90},         // top-left cut
                    BlitCase{7, 3, 160, 0, 0, 0, 0, 0},                  // just beyond the right
                    BlitCase{7, 3, 0, 100, 0, 0, 0, 0},                  // just below the bottom
                    BlitCase{7, 3, 159, 10, 159, 160, 10, 13},           // first column only
                    BlitCase{7, 3, -7, 10, 0, 0, 0, 0},                  // just left of it
                    BlitCase{7, 3, 20, 98, 20, 27, 98, 100},             // bottom cut
                    BlitCase{7, 3, INT32_MIN, INT32_MAX, 0, 0, 0, 0}));  // far away, no overflow

struct AlphaCase {
  Pixel src, dst, want;
};

class FxBlitAlpha : public testing::TestWithParam<AlphaCase> {};

TEST_P(FxBlitAlpha, WeightsThenShiftsByEight) {
  const AlphaCase c = GetParam();
  Pixel src = c.src;
  Image img = {1, 1, &src};
  static FrameBuffer pic;
  pic[3 * FB_WIDTH + 2] = c.dst;
  img_blit_alpha(&img, 2, 3, pic);
  const Pixel &got = pic[3 * FB_WIDTH + 2];
  EXPECT_EQ(got.r, c.want.r);
  EXPECT_EQ(got.g, c.want.g);
  EXPECT_EQ(got.b, c.want.b);
  EXPECT_EQ(got.a, c.dst.a);  // the destination's A stays
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FxBlitAlpha,
    testing::Values(AlphaCase{{90, 90, 90, 0}, {200, 0, 1, 33}, {199, 0, 0, 0}},
                    AlphaCase{{255, 128, 0, 255}, {10, 200, 30, 34}, {254, 127, 0, 0}},
                    AlphaCase{{255, 255, 255, 128}, {0, 0, 0, 35}, {127, 127, 127, 0}},
                    AlphaCase{{0, 0, 0, 128}, {255, 255, 255, 36}, {126, 126, 126, 0}},
                    AlphaCase{{255, 0, 0, 128}, {0, 0, 255, 37}, {127, 0, 126, 0}}));

TEST(FxBlit, OpaqueCopiesAllFourBytes) {
  Pixel src[2] = {{255, 0, 0, 9}, {0, 0, 255, 250}};
  Image img = {1, 2, src};
  static FrameBuffer pic;
  for (Pixel &p : pic) p = SENTINEL;
  img_blit(&img, 158, 99, pic);
  EXPECT_TRUE(same(pic[99 * FB_WIDTH + 158], src[0]));
  EXPECT_TRUE(same(pic[99 * FB_WIDTH + 159], src[1]));
  EXPECT_TRUE(same(pic[98 * FB_WIDTH + 159], SENTINEL));
}

TEST(FxFrame, OneStaticBlackBuffer) {
  Pixel *fb = fx_frame_buffer();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb, fx_frame_buffer());
  EXPECT_EQ(sizeof(FrameBuffer), 64000u);
  EXPECT_EQ(sizeof(Pixel), 4u);
  for (int k = 0; k < FB_PIXELS; ++k) ASSERT_TRUE(same(fb[k], Pixel{0, 0, 0, 0})) << k;
}

}  // namespace
