// test_view_jpeg.cpp -- the threaded JPEG decoder against libjpeg-turbo on pictures encoded here
// by libjpeg: every sampling it takes, sizes that cut MCUs, one MCU row, grey, restart markers
// and damaged scans (left to libjpeg-turbo), on 1 to 64 threads.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "view/view_local.h"

namespace {

struct Fixture {
  const char *name;
  int w, h, components, h0, v0, restart;
};

// Gradients, a hard-edged disc and deterministic noise: every kind of block, in a picture that
// is not alike along its axes or across its channels.
std::string encode(const Fixture &f, int quality) {
  std::vector<unsigned char> px((size_t)f.w * f.h * f.components);
  uint32_t seed = 12345;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = (int)(seed >> 27) - 16;
      const int dx = x - f.w / 3, dy = y - f.h / 2;
      const bool disc = dx * dx + dy * dy < f.h * f.h / 9;
      const int r = disc ? 240 : x * 255 / f.w, g = disc ? 20 : y * 255 / f.h,
                b = (x / 16 + y / 8) % 2 ? 200 : 40;
      const int v[3] = {r + noise, g - noise, b + noise / 2};
      for (int c = 0; c < f.components; ++c)
        px[((size_t)y * f.w + x) * f.components + c] = (unsigned char)(v[c] < 0     ? 0
                                                                       : v[c] > 255 ? 255
                                                                                    : v[c]);
    }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = (JDIMENSION)f.w;
  cinfo.image_height = (JDIMENSION)f.h;
  cinfo.input_components = f.components;
  cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = f.h0;
  cinfo.comp_info[0].v_samp_factor = f.v0;
  cinfo.restart_interval = (unsigned)f.restart;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &px[(size_t)cinfo.next_scanline * f.w * f.components];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes((const char *)out, out_size);
  free(out);
  return bytes;
}

// Where the scan's entropy-coded data starts (after the start-of-scan segment).
size_t scan_data(const std::string &j) {
  for (size_t i = 2; i + 3 < j.size();) {
    const unsigned char m = (unsigned char)j[i + 1];
    const size_t len = (size_t)(unsigned char)j[i + 2] << 8 | (unsigned char)j[i + 3];
    if (m == 0xDA) return i + 2 + len;
    i += 2 + len;
  }
  return 0;
}

struct Decoded {
  int result;
  std::string why;
  int w, h;
  std::vector<unsigned char> rgba;
};

// The viewer's decoding at 1/8 of each side; libjpeg-turbo alone unless threads > 0.
Decoded decode_eighth(const std::string &j, int threads) {
  ViewPicture pic = {};
  const char *why = nullptr;
  Decoded d;
  d.result =
      view_jpeg_decode_threads((const unsigned char *)j.data(), j.size(), VIEW_MAX_PIXELS, 1, 1,
                               threads > 0 ? threads : 1, threads > 0 ? 0 : 1LL << 40, &pic, &why);
  d.why = why ? why : "";
  d.w = pic.width;
  d.h = pic.height;
  d.rgba.assign(pic.rgba, pic.rgba + (size_t)pic.width * pic.height * 4 * (d.result == 0));
  view_picture_free(&pic);
  return d;
}

void expect_same(const Decoded &a, const Decoded &b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.why, b.why);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  EXPECT_TRUE(a.rgba == b.rgba) << "pixels differ";
}

const Fixture FIXTURES[] = {
    {"4:4:4, MCUs cut at both sides", 301, 203, 3, 1, 1, 0},
    {"4:2:0, MCUs cut at both sides", 333, 197, 3, 2, 2, 0},
    {"4:2:2", 250, 100, 3, 2, 1, 0},
    {"4:4:0", 120, 250, 3, 1, 2, 0},
    {"grey", 255, 129, 1, 1, 1, 0},
    {"4:2:0, one MCU row", 410, 16, 3, 2, 2, 0},
    {"4:4:4, one row of pixels", 97, 1, 3, 1, 1, 0},
    {"one MCU", 9, 7, 3, 2, 2, 0},
    {"4:2:0, restarts every 3 MCUs", 333, 197, 3, 2, 2, 3},
    {"4:4:4, a restart every MCU", 120, 72, 3, 1, 1, 1},
    {"grey, restarts every 7 MCUs", 255, 129, 1, 1, 1, 7},
};
const int THREADS[] = {1, 2, 3, 7, 64};

TEST(JpegThreads, TheEighthIsLibjpegTurbosOnEveryThreadCount) {
  for (const Fixture &f : FIXTURES)
    for (int quality : {50, 95}) {
      SCOPED_TRACE(testing::Message() << f.name << ", quality " << quality);
      const std::string j = encode(f, quality);
      const Decoded ref = decode_eighth(j, 0);
      ASSERT_EQ(ref.result, 0);
      EXPECT_EQ(ref.w, (f.w + 7) / 8);
      EXPECT_EQ(ref.h, (f.h + 7) / 8);
      for (int t : THREADS) {
        SCOPED_TRACE(testing::Message() << t << " threads");
        // The threaded decoder takes the file (it is not left to libjpeg-turbo) ...
        ViewPicture pic;
        ASSERT_EQ(
            view_jpeg_threaded_file((const unsigned char *)j.data(), j.size(), false, t, &pic), 0);
        EXPECT_EQ(pic.width, ref.w);
        EXPECT_EQ(pic.height, ref.h);
        view_picture_free(&pic);
        // ... and the viewer's decoding through it gives libjpeg-turbo's pixels.
        expect_same(decode_eighth(j, t), ref);
      }
    }
}

// The quarter: each pixel the mean of a 4 x 4 square of the whole picture (libjpeg-turbo's
// decoding of it, which rounds and clips each pixel and interpolates the chroma), at least as
// close to it as libjpeg-turbo's own quarter, the same on every thread count, and what the
// viewer takes.
TEST(JpegThreads, TheQuarterIsTheMeansOfFourByFourSquares) {
  for (const Fixture &f : FIXTURES) {
    SCOPED_TRACE(f.name);
    const std::string j = encode(f, 90);
    const unsigned char *bytes = (const unsigned char *)j.data();
    ViewPicture full = {};
    const char *why = nullptr;
    ASSERT_EQ(
        view_jpeg_decode_threads(bytes, j.size(), VIEW_MAX_PIXELS, 0, 0, 1, 1LL << 40, &full, &why),
        0);
    ASSERT_EQ(full.width, f.w);
    const int qw = (f.w + 3) / 4, qh = (f.h + 3) / 4;
    ViewPicture one = {};
    ASSERT_EQ(view_jpeg_threaded_file(bytes, j.size(), true, 1, &one), 0);
    ASSERT_EQ(one.width, qw);
    ASSERT_EQ(one.height, qh);
    // libjpeg-turbo's own quarter (its reduced inverse DCT) measured the same way.
    ViewPicture reduced = {};
    ASSERT_EQ(view_jpeg_decode_threads(bytes, j.size(), VIEW_MAX_PIXELS, qw, qh, 1, 1LL << 40,
                                       &reduced, &why),
              0);
    ASSERT_EQ(reduced.width, qw);
    long long error = 0, reduced_error = 0;
    int worst = 0;
    for (int y = 0; y < qh; ++y)
      for (int x = 0; x < qw; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0, n = 0;
          for (int yy = 4 * y; yy < 4 * y + 4 && yy < f.h; ++yy)
            for (int xx = 4 * x; xx < 4 * x + 4 && xx < f.w; ++xx, ++n)
              sum += full.rgba[((size_t)yy * f.w + xx) * 4 + ch];
          const size_t at = ((size_t)y * qw + x) * 4 + ch;
          const int mean = (sum + n / 2) / n, d = abs(one.rgba[at] - mean);
          error += d;
          reduced_error += abs(reduced.rgba[at] - mean);
          worst = d > worst ? d : worst;
        }
    const double samples = (double)qw * qh * 3;
    EXPECT_LE(error / samples, reduced_error / samples + 0.25);
    EXPECT_LE(worst, f.h0 * f.v0 == 1 ? 6 : 32);
    for (int k = 0; k < qw * qh; ++k) EXPECT_EQ(one.rgba[4 * k + 3], 255);
    for (int t : THREADS) {
      SCOPED_TRACE(testing::Message() << t << " threads");
      ViewPicture pic = {};
      ASSERT_EQ(view_jpeg_threaded_file(bytes, j.size(), true, t, &pic), 0);
      EXPECT_EQ(memcmp(pic.rgba, one.rgba, (size_t)qw * qh * 4), 0);
      view_picture_free(&pic);
      // The viewer takes it on enough threads, else libjpeg-turbo's quarter.
      ASSERT_EQ(
          view_jpeg_decode_threads(bytes, j.size(), VIEW_MAX_PIXELS, qw, qh, t, 0, &pic, &why), 0);
      ASSERT_EQ(pic.width, qw);
      const ViewPicture &expected = t >= VIEW_JPEG_QUARTER_THREADS ? one : reduced;
      EXPECT_EQ(memcmp(pic.rgba, expected.rgba, (size_t)qw * qh * 4), 0);
      view_picture_free(&pic);
    }
    view_picture_free(&reduced);
    view_picture_free(&one);
    view_picture_free(&full);
  }
}

// Restart markers out of turn or count, a scan cut short, a code that is in no table, a marker
// inside the data, and bytes changed at random: the threaded decoder leaves what it does not
// take to libjpeg-turbo, so every file comes out as libjpeg-turbo alone makes it (pixels or
// refusal).
TEST(JpegThreads, WhatItDoesNotTakeIsLibjpegTurbos) {
  const Fixture f = {"4:2:0", 333, 197, 3, 2, 2, 0};
  const std::string j = encode(f, 90);
  const size_t start = scan_data(j), end = j.size() - 2;
  ASSERT_GT(start, 0u);
  const size_t mid = start + (end - start) / 2;
  struct Damage {
    const char *name;
    std::string bytes;
    bool left;  // surely left to libjpeg-turbo
  };
  std::vector<Damage> cases;
  // Restart markers out of turn, one missing, and one more than the intervals.
  const std::string r = encode({"restarts", 333, 197, 3, 2, 2, 3}, 90);
  std::vector<size_t> markers;
  for (size_t k = scan_data(r); k + 1 < r.size() - 2; ++k)
    if ((unsigned char)r[k] == 0xFF && ((unsigned char)r[k + 1] & 0xF8) == 0xD0)
      markers.push_back(k);
  ASSERT_GT(markers.size(), 10u);
  std::string turn = r;
  turn[markers[5] + 1] = (char)0xD7;
  cases.push_back({"a restart out of turn", turn, true});
  std::string missing = r;
  missing.erase(markers[5], 2);
  cases.push_back({"a restart missing", missing, true});
  cases.push_back({"a restart too many", r.substr(0, r.size() - 2) + "\xFF\xD0\xFF\xD9", true});
  cases.push_back({"restarts, cut short", r.substr(0, markers[7] + 5) + "\xFF\xD9", true});
  cases.push_back({"cut short", j.substr(0, mid) + "\xFF\xD9", true});
  cases.push_back({"no such code",
                   j.substr(0, mid) + std::string("\xFF\x00\xFF\x00\xFF\x00", 6) + j.substr(mid),
                   true});
  cases.push_back({"a marker in the data", j.substr(0, mid) + "\xFF\xD0" + j.substr(mid), true});
  cases.push_back(
      {"a second scan", j.substr(0, end) + j.substr(start - 14, 14) + "\xFF\xD9", true});
  std::string garbled = j;
  uint32_t seed = 7;
  for (int k = 0; k < 40; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const size_t at = start + 10 + seed % (end - start - 20);
    if ((unsigned char)garbled[at] != 0xFF && (unsigned char)garbled[at - 1] != 0xFF)
      garbled[at] = (char)((seed >> 8) & 0x7F);
  }
  cases.push_back({"bytes changed", garbled, false});
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.left) {
      ViewPicture pic;
      EXPECT_EQ(view_jpeg_threaded_file((const unsigned char *)c.bytes.data(), c.bytes.size(),
                                        false, 3, &pic),
                1);
      EXPECT_EQ(pic.rgba, nullptr);
    }
    const Decoded ref = decode_eighth(c.bytes, 0);
    for (int t : THREADS) {
      SCOPED_TRACE(testing::Message() << t << " threads");
      expect_same(decode_eighth(c.bytes, t), ref);
    }
  }
}

}  // namespace
