// test_view_png.cpp -- the viewer's own PNG reader against libpng's: the same pixels on every
// file it takes (fixtures written by libpng in each colour type and filter), and on every file
// it leaves (damaged, or of a kind it does not read) the result of libpng's path unchanged.
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "view/view_local.h"

namespace {

// ---- fixtures written by libpng --------------------------------------------------------------

struct Fixture {
  int colour_type;  // PNG_COLOR_TYPE_*
  int width, height;
  int filters = PNG_ALL_FILTERS;  // PNG_FILTER_* the writer may choose from
  int bit_depth = 8;
  int palette = 256;  // PLTE entries for a palette picture
  int trns = 0;       // tRNS: palette entries with alpha, or 1 for a grey or RGB key
  int gamma = 0;      // gAMA, 100000 times the exponent (0: none)
  bool srgb_chrm = false;
  bool interlaced = false;
  size_t idat_size = 8192;  // the writer's IDAT chunk size
};

void put(png_structp png, png_bytep data, size_t n) {
  ((std::string *)png_get_io_ptr(png))->append((const char *)data, n);
}
void flush(png_structp) {}

int channels(int colour_type) {
  return colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
         : colour_type == PNG_COLOR_TYPE_RGB     ? 3
         : colour_type == PNG_COLOR_TYPE_GA      ? 2
                                                 : 1;
}

// Smooth gradients with noise on them (every filter then wins somewhere), and the tRNS key
// colour on a few pixels.
std::string write_png(const Fixture &s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &out, put, flush);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, s.filters);
  png_set_compression_buffer_size(png, s.idat_size);
  std::vector<png_color> pal((size_t)s.palette);
  for (int k = 0; k < s.palette; ++k)
    pal[k] = {(png_byte)(k * 7), (png_byte)(255 - k), (png_byte)(k * k / 3)};
  if (s.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, pal.data(), s.palette);
  std::vector<png_byte> alphas((size_t)s.trns);
  for (int k = 0; k < s.trns; ++k) alphas[k] = (png_byte)(k * 37 + 3);
  png_color_16 key = {0, 40, 90, 140, 40};  // index, red, green, blue, grey
  if (s.trns > 0)
    png_set_tRNS(png, info, alphas.data(), s.colour_type == PNG_COLOR_TYPE_PALETTE ? s.trns : 0,
                 &key);
  if (s.gamma) png_set_gAMA_fixed(png, info, s.gamma);
  if (s.srgb_chrm) {
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  }
  png_write_info(png, info);
  const int bytes = s.bit_depth / 8, ch = channels(s.colour_type);
  std::vector<png_byte> rows((size_t)s.width * s.height * ch * bytes);
  uint32_t seed = 12345;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < ch * bytes; ++c) {
        seed = seed * 1103515245 + 12345;
        int v = (x * (3 + c) + y * (5 - c)) + (int)(seed >> 28);
        if (s.colour_type == PNG_COLOR_TYPE_PALETTE) v %= s.palette;
        rows[(((size_t)y * s.width + x) * ch) * bytes + c] = (png_byte)v;
      }
  if (s.trns > 0 && s.colour_type != PNG_COLOR_TYPE_PALETTE)
    for (int k = 0; k < s.width * s.height; k += 5) {
      const png_byte grey[1] = {40}, rgb[3] = {40, 90, 140};
      memcpy(&rows[(size_t)k * ch], ch == 1 ? grey : rgb, (size_t)ch);
    }
  std::vector<png_bytep> pointers((size_t)s.height);
  for (int y = 0; y < s.height; ++y) pointers[y] = &rows[(size_t)y * s.width * ch * bytes];
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- files taken apart and put together ------------------------------------------------------

uint32_t be32(const std::string &b, size_t at) {
  const unsigned char *p = (const unsigned char *)b.data() + at;
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

std::string be32_bytes(uint32_t v) {
  const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  return std::string(b, 4);
}

std::string chunk(const char *type, const std::string &data) {
  std::string body = std::string(type, 4) + data;
  const uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
  return be32_bytes((uint32_t)data.size()) + body + be32_bytes(crc);
}

// Where the chunk of this type starts (the first one), or npos.
size_t find_chunk(const std::string &png, const char *type) {
  for (size_t i = 8; i + 12 <= png.size(); i += 12 + be32(png, i))
    if (png.compare(i + 4, 4, type) == 0) return i;
  return std::string::npos;
}

// The inflated image data of a file written above (all its IDAT chunks).
std::string inflated(const std::string &png, size_t raw_size) {
  std::string z;
  for (size_t i = 8; i + 12 <= png.size(); i += 12 + be32(png, i))
    if (png.compare(i + 4, 4, "IDAT") == 0) z += png.substr(i + 8, be32(png, i));
  std::string raw(raw_size + 64, '\0');
  uLongf n = (uLongf)raw.size();
  if (uncompress((Bytef *)&raw[0], &n, (const Bytef *)z.data(), (uLong)z.size()) != Z_OK) return "";
  raw.resize(n);
  return raw;
}

// A file from its parts: IHDR, the chunks before the image data, the inflated data (filter
// bytes and samples, any size) compressed in one IDAT.
std::string build_png(int w, int h, int colour_type, const std::string &before,
                      const std::string &raw) {
  std::string ihdr = be32_bytes((uint32_t)w) + be32_bytes((uint32_t)h);
  ihdr += std::string({(char)8, (char)colour_type, 0, 0, 0});
  std::string z(compressBound((uLong)raw.size()), '\0');
  uLongf zn = (uLongf)z.size();
  compress2((Bytef *)&z[0], &zn, (const Bytef *)raw.data(), (uLong)raw.size(), 9);
  z.resize(zn);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + before + chunk("IDAT", z) +
         chunk("IEND", "");
}

// Rows of filter type 0 with samples that count up.
std::string plain_rows(int w, int h, int ch) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int k = 0; k < w * ch; ++k) raw += (char)(y * 31 + k);
  }
  return raw;
}

// ---- the two readers side by side -------------------------------------------------------------

struct Decoded {
  int status = 0;
  std::string why;
  ViewPicture pic = {};
};

void expect_same(const ViewPicture &a, const ViewPicture &b, const std::string &name) {
  ASSERT_EQ(a.width, b.width) << name;
  ASSERT_EQ(a.height, b.height) << name;
  EXPECT_EQ(a.frame_count, b.frame_count) << name;
  EXPECT_EQ(a.has_alpha, b.has_alpha) << name;
  EXPECT_EQ(a.delay_ms, b.delay_ms) << name;
  if (a.rgba && b.rgba)
    EXPECT_EQ(memcmp(a.rgba, b.rgba, (size_t)a.width * a.height * 4), 0) << name;
  else
    EXPECT_EQ(a.rgba, b.rgba) << name;
}

// The fast reader takes the file and gives libpng's pixels.
void expect_taken(const std::string &png, const std::string &name) {
  ASSERT_FALSE(png.empty()) << name;
  const unsigned char *b = (const unsigned char *)png.data();
  ViewPicture fast, slow;
  memset(&fast, 0, sizeof fast);
  memset(&slow, 0, sizeof slow);
  const char *why = nullptr;
  ASSERT_EQ(view_png_libpng_decode(b, png.size(), VIEW_MAX_PIXELS, &slow, &why), 0) << name;
  ASSERT_EQ(view_png_fast_decode(b, png.size(), VIEW_MAX_PIXELS, &fast), 0) << name;
  expect_same(fast, slow, name);
  view_picture_free(&fast);
  view_picture_free(&slow);
}

// The fast reader leaves the file, and view_png_decode gives what libpng's path gives.
void expect_left(const std::string &png, const std::string &name,
                 long long max_pixels = VIEW_MAX_PIXELS) {
  const unsigned char *b = (const unsigned char *)png.data();
  ViewPicture fast;
  memset(&fast, 0, sizeof fast);
  EXPECT_EQ(view_png_fast_decode(b, png.size(), max_pixels, &fast), 1) << name;
  EXPECT_EQ(fast.rgba, nullptr) << name;
  Decoded whole, slow;
  const char *why = nullptr;
  whole.status = view_png_decode(b, png.size(), max_pixels, &whole.pic, &why);
  whole.why = why ? why : "";
  why = nullptr;
  slow.status = view_png_libpng_decode(b, png.size(), max_pixels, &slow.pic, &why);
  slow.why = why ? why : "";
  EXPECT_EQ(whole.status, slow.status) << name;
  EXPECT_EQ(whole.why, slow.why) << name;
  if (whole.status == 0 && slow.status == 0) expect_same(whole.pic, slow.pic, name);
  if (whole.status == 0) view_picture_free(&whole.pic);
  if (slow.status == 0) view_picture_free(&slow.pic);
}

const int COLOUR_TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GA, PNG_COLOR_TYPE_RGB,
                            PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_PALETTE};

// Every colour type with each filter forced (and all of them to choose from), at sizes from
// one pixel to more than the reduced zlib windows of small files; the filter types that
// the data really uses are checked to cover all five.
TEST(ViewPng, EveryColourTypeAndFilterAsLibpng) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const int sizes[][2] = {{1, 1}, {1, 6}, {7, 1}, {13, 9}, {301, 70}};
  std::set<int> used[5];
  for (int ct : COLOUR_TYPES)
    for (int filter : filters)
      for (const auto &size : sizes) {
        Fixture s;
        s.colour_type = ct;
        s.width = size[0];
        s.height = size[1];
        s.filters = filter;
        const std::string png = write_png(s);
        const std::string name = "colour type " + std::to_string(ct) + ", filters " +
                                 std::to_string(filter) + ", " + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]);
        expect_taken(png, name);
        const size_t stride = 1 + (size_t)s.width * channels(ct);
        const std::string raw = inflated(png, stride * s.height);
        ASSERT_EQ(raw.size(), stride * s.height) << name;
        for (int y = 0; y < s.height; ++y) used[ct == 6 ? 4 : ct].insert(raw[stride * y]);
      }
  for (int ct : COLOUR_TYPES)
    EXPECT_EQ(used[ct == 6 ? 4 : ct], std::set<int>({0, 1, 2, 3, 4})) << "colour type " << ct;
}

// Transparency, palettes of every length, IDAT data in many chunks, the chunks that libpng
// reads but that change nothing here.
TEST(ViewPng, TransparencyPalettesChunksAsLibpng) {
  struct Case {
    const char *name;
    Fixture fixture;
  };
  auto fixture_of = [](int ct, int w, int h) {
    Fixture s;
    s.colour_type = ct;
    s.width = w;
    s.height = h;
    return s;
  };
  std::vector<Case> cases;
  Fixture s = fixture_of(PNG_COLOR_TYPE_GRAY, 31, 17);
  s.trns = 1;
  cases.push_back({"grey with a transparent key", s});
  s = fixture_of(PNG_COLOR_TYPE_RGB, 31, 17);
  s.trns = 1;
  cases.push_back({"RGB with a transparent key", s});
  s = fixture_of(PNG_COLOR_TYPE_PALETTE, 31, 17);
  s.palette = 5;
  cases.push_back({"5 palette entries", s});
  s.trns = 3;
  cases.push_back({"5 palette entries, 3 with alpha", s});
  s = fixture_of(PNG_COLOR_TYPE_PALETTE, 40, 40);
  s.trns = 256;
  cases.push_back({"256 palette entries, all with alpha", s});
  s = fixture_of(PNG_COLOR_TYPE_PALETTE, 9, 3);
  s.palette = 1;
  cases.push_back({"1 palette entry", s});
  s = fixture_of(PNG_COLOR_TYPE_RGB_ALPHA, 120, 90);
  s.idat_size = 61;
  cases.push_back({"RGBA in 61-byte IDAT chunks", s});
  s = fixture_of(PNG_COLOR_TYPE_RGB, 50, 20);
  s.gamma = 45455;
  cases.push_back({"gAMA 1/2.2", s});
  s.gamma = 0;
  s.srgb_chrm = true;
  cases.push_back({"sRGB and cHRM", s});
  for (const Case &c : cases) expect_taken(write_png(c.fixture), c.name);
  // An ICC profile that libpng cannot use (it says so and goes on), and chunks after the
  // image data.
  std::string png = write_png(fixture_of(PNG_COLOR_TYPE_RGB, 20, 20));
  std::string icc = std::string("profile\0\0", 9);
  std::string junk(300, 'x'), z(compressBound(300), '\0');
  uLongf zn = (uLongf)z.size();
  compress2((Bytef *)&z[0], &zn, (const Bytef *)junk.data(), 300, 9);
  icc += z.substr(0, zn);
  png.insert(33, chunk("iCCP", icc));
  png.insert(find_chunk(png, "IEND"), chunk("tEXt", std::string("Comment\0after", 13)));
  expect_taken(png, "iCCP, tEXt after IDAT");
}

// What the fast reader leaves: damage of every kind, and the files it does not read. libpng's
// path gives the result, a failure with its reason or its pixels.
TEST(ViewPng, LeftToLibpngWithItsResult) {
  Fixture base;
  base.colour_type = PNG_COLOR_TYPE_RGB;
  base.width = 64;
  base.height = 48;
  base.idat_size = 300;  // several IDAT chunks
  const std::string good = write_png(base);
  ASSERT_FALSE(good.empty());
  const size_t idat = find_chunk(good, "IDAT"), phys_at = 33;
  struct Case {
    std::string name, png;
    long long max_pixels;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string &name, const std::string &png, long long max = VIEW_MAX_PIXELS) {
    cases.push_back({name, png, max});
  };
  std::string p = good;
  p[idat + 8 + be32(good, idat) + 1] ^= 0x40;
  add("bad CRC on IDAT", p);
  p = good;
  p.insert(phys_at, chunk("tEXt", std::string("Title\0x", 7)));
  p[phys_at + 12 + 7 - 1] ^= 1;
  add("bad CRC on tEXt (libpng goes on)", p);
  add("cut inside IDAT", good.substr(0, idat + 500));
  add("cut after the last IDAT", good.substr(0, find_chunk(good, "IEND")));
  p = good;
  p.insert(idat + 12 + be32(good, idat), chunk("tEXt", std::string("Title\0x", 7)));
  add("IDAT chunks apart", p);
  p = good;
  p.insert(phys_at, chunk("ABCD", "x"));
  add("an unknown critical chunk", p);

  std::string raw = plain_rows(10, 6, 3);
  add("sound rows (the builder's own check)", build_png(10, 6, 2, "", raw));
  std::string bad = raw;
  bad[31 * 2] = 5;
  add("filter byte 5", build_png(10, 6, 2, "", bad));
  add("a row short", build_png(10, 6, 2, "", raw.substr(0, raw.size() - 31)));
  add("a byte short", build_png(10, 6, 2, "", raw.substr(0, raw.size() - 1)));
  add("a row too many", build_png(10, 6, 2, "", raw + raw.substr(0, 31)));
  std::string extra = build_png(10, 6, 2, "", raw);
  const size_t at = find_chunk(extra, "IDAT"), len = be32(extra, at);
  extra.replace(at, 12 + len, chunk("IDAT", extra.substr(at + 8, len) + "more"));
  add("bytes after the zlib stream", extra);
  add("picture over the limit", build_png(10, 6, 2, "", raw), 59);
  add("huge dimensions", build_png(30000, 30000, 2, "", raw));
  const std::string plte = chunk("PLTE", std::string("\1\2\3\4\5\6", 6));
  add("palette indices past PLTE", build_png(10, 6, 3, plte, plain_rows(10, 6, 1)));
  add("palette without PLTE", build_png(10, 6, 3, "", plain_rows(10, 6, 1)));
  add("grey key past 8 bits", build_png(10, 6, 0, chunk("tRNS", "\1\4"), plain_rows(10, 6, 1)));
  add("tRNS beside alpha", build_png(10, 6, 6, chunk("tRNS", "\0\4"), plain_rows(10, 6, 4)));

  Fixture other = base;
  other.bit_depth = 16;
  add("16 bits", write_png(other));
  other = base;
  other.interlaced = true;
  add("interlaced", write_png(other));
  other = base;
  other.gamma = 100000;
  add("gAMA 1.0 (libpng corrects it)", write_png(other));
  add("not a PNG", "\x89PNG\r\n\x1a\n and then nothing");
  add("empty", "");

  // The builder's sound rows are taken; all the others are left.
  expect_taken(cases[6].png, cases[6].name);
  for (size_t k = 0; k < cases.size(); ++k)
    if (k != 6) expect_left(cases[k].png, cases[k].name, cases[k].max_pixels);
}

}  // namespace
