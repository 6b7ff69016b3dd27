// test_assets_cellpng.cpp -- the cell-picture library: glyphs in the right colours and places,
// PNG round trip, contact-sheet reduction, font loading failures.
#include "cellpng/cellpng.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// An 8 x 16 font: cells that are not square catch a swap of width and height.
struct FontFixture : ::testing::Test {
  CellFont font{};
  void SetUp() override {
    ASSERT_EQ(cellpng_font_load("/usr/share/consolefonts/Lat15-VGA16.psf.gz", &font), 0);
  }
  void TearDown() override { cellpng_font_free(&font); }
};

std::string temp_path(const char *name) {
  return std::string(::testing::TempDir()) + name + std::to_string(getpid()) + ".png";
}

const unsigned char *px(const RgbImage &im, int x, int y) {
  return im.rgb + ((size_t)y * im.width + x) * 3;
}

bool is_colour(const unsigned char *p, int n) {
  return p[0] == CELLPNG_PALETTE[n][0] && p[1] == CELLPNG_PALETTE[n][1] &&
         p[2] == CELLPNG_PALETTE[n][2];
}

int glyph_ink(const CellFont &font, unsigned char ch) {
  int n = 0;
  const unsigned char *g = font.glyphs + (size_t)font.map[ch] * font.height * font.row_bytes;
  for (int i = 0; i < font.height * font.row_bytes; i++)
    for (int b = 0; b < 8; b++) n += (g[i] >> b) & 1;
  return n;
}

// PSF1 (8 pixels wide) and PSF2 (here 16 wide, two bytes a row) fonts: sizes, an empty space,
// inked ASCII glyphs that differ from each other, and a cell drawn with the glyph's full width.
TEST(CellPng, ConsoleFontsOfBothFormatsLoad) {
  struct Case {
    const char *path;
    int width, height;
  };
  const Case cases[] = {
      {"/usr/share/consolefonts/Lat15-VGA16.psf.gz", 8, 16},
      {"/usr/share/consolefonts/Lat15-VGA8.psf.gz", 8, 8},
      {"/usr/share/consolefonts/Lat15-Terminus32x16.psf.gz", 16, 32},
  };
  for (const Case &c : cases) {
    CellFont font{};
    ASSERT_EQ(cellpng_font_load(c.path, &font), 0) << c.path;
    EXPECT_EQ(font.width, c.width) << c.path;
    EXPECT_EQ(font.height, c.height) << c.path;
    EXPECT_EQ(glyph_ink(font, ' '), 0) << c.path;
    EXPECT_GT(glyph_ink(font, '#'), c.height) << c.path;
    EXPECT_GT(glyph_ink(font, '@'), glyph_ink(font, '.')) << c.path;
    EXPECT_NE(font.map['A'], font.map['B']) << c.path;
    // 'M' has ink in the right half of its cell; in a 16-wide font only if both row bytes count.
    const unsigned char ch = 'M', at = 0x0F;
    RgbImage im{};
    ASSERT_EQ(cellpng_render_cells(&font, 1, 1, &ch, &at, &im), 0);
    int right = 0;
    for (int y = 0; y < im.height; y++)
      for (int x = im.width / 2; x < im.width; x++)
        right += im.rgb[((size_t)y * im.width + x) * 3] == 255;
    EXPECT_GT(right, c.height / 2) << c.path;
    cellpng_image_free(&im);
    cellpng_font_free(&font);
    EXPECT_EQ(font.glyphs, nullptr);
  }
}

// The built-in cell font draws every character byte, in every pair of colours, to the same
// pixels as the 8 x 8 console font it was taken from: pictures made where no console font is
// installed are those made where it is.
TEST(CellPng, BuiltInFontDrawsAsTheConsoleFont) {
  CellFont builtin{}, psf{};
  ASSERT_EQ(cellpng_font_builtin(&builtin), 0);
  ASSERT_EQ(cellpng_font_load("/usr/share/consolefonts/Lat15-VGA8.psf.gz", &psf), 0);
  EXPECT_EQ(builtin.width, 8);
  EXPECT_EQ(builtin.height, 8);
  unsigned char chars[256], attrs[256];
  for (int i = 0; i < 256; i++) chars[i] = (unsigned char)i, attrs[i] = (unsigned char)(i * 37);
  RgbImage a{}, b{};
  ASSERT_EQ(cellpng_render_cells(&builtin, 32, 8, chars, attrs, &a), 0);
  ASSERT_EQ(cellpng_render_cells(&psf, 32, 8, chars, attrs, &b), 0);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_EQ(memcmp(a.rgb, b.rgb, (size_t)a.width * a.height * 3), 0);
  EXPECT_GT(glyph_ink(builtin, '@'), glyph_ink(builtin, '.'));
  cellpng_image_free(&a);
  cellpng_image_free(&b);
  cellpng_font_free(&builtin);
  cellpng_font_free(&psf);
  EXPECT_EQ(builtin.glyphs, nullptr);
}

// Red '#' on navy beside a blank yellow-on-green cell, in a 2 x 1 grid: catches foreground /
// background swaps, channel order and column placement.
TEST_F(FontFixture, RendersCellsWithForegroundAndBackground) {
  const unsigned char chars[2] = {'#', 0};
  const unsigned char attrs[2] = {0x1C, 0x2E};  // 12 on 1, 14 on 2
  RgbImage im{};
  ASSERT_EQ(cellpng_render_cells(&font, 2, 1, chars, attrs, &im), 0);
  ASSERT_EQ(im.width, 16);
  ASSERT_EQ(im.height, 16);
  int fg = 0, bg = 0, other = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 8; x++) {
      if (is_colour(px(im, x, y), 12))
        fg++;
      else if (is_colour(px(im, x, y), 1))
        bg++;
      else
        other++;
    }
  EXPECT_GT(fg, 20);
  EXPECT_GT(bg, 20);
  EXPECT_EQ(other, 0);
  for (int y = 0; y < 16; y++)
    for (int x = 8; x < 16; x++) ASSERT_TRUE(is_colour(px(im, x, y), 2)) << x << "," << y;
  EXPECT_EQ(px(im, 0, 0)[2], 128);  // navy is blue in the third byte
  cellpng_image_free(&im);
}

TEST_F(FontFixture, RenderRejectsBadArguments) {
  const unsigned char c = 'A', a = 7;
  RgbImage im{};
  EXPECT_EQ(cellpng_render_cells(&font, 0, 1, &c, &a, &im), -1);
  EXPECT_EQ(cellpng_render_cells(&font, 1, 1, nullptr, &a, &im), -1);
  CellFont empty{};
  EXPECT_EQ(cellpng_render_cells(&empty, 1, 1, &c, &a, &im), -1);
  EXPECT_EQ(im.rgb, nullptr);
}

// Symbols with 24-bit colours: block symbols drawn as their shapes at the cell's size (the
// upper half, a quadrant, the lower quarter, a sextant, the medium shade), an ASCII glyph from
// the font as cellpng_render_cells draws it, a code point the font cannot show as its '?'.
TEST_F(FontFixture, RendersSymbolsAsShapesInTheirColours) {
  const uint32_t RED = 0xE01010, BLUE = 0x1020C0;
  struct Case {
    uint32_t symbol;
    bool (*inked)(int x, int y);  // in an 8 x 16 cell
  } cases[] = {
      {0x2580, [](int, int y) { return y < 8; }},
      {0x2598, [](int x, int y) { return x < 4 && y < 8; }},
      {0x2582, [](int, int y) { return y >= 12; }},
      {0x258E, [](int x, int) { return x < 2; }},
      // Sextant pattern 1 + 8 + 16: upper left, middle right, lower left (rows 0-5, 6-10, 11-15).
      {0x1FB00 + 25 - 1 - 1,
       [](int x, int y) {
         const int k = y * 3 / 16;
         return k == 0 ? x < 4 : k == 1 ? x >= 4 : x < 4;
       }},
  };
  for (const Case &k : cases) {
    const uint32_t sym[2] = {k.symbol, 'x'}, fg[2] = {RED, RED}, bg[2] = {BLUE, BLUE};
    RgbImage im{};
    ASSERT_EQ(cellpng_render_symbols(&font, 2, 1, sym, fg, bg, &im), 0);
    ASSERT_EQ(im.width, 16);
    ASSERT_EQ(im.height, 16);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 8; x++) {
        const unsigned char *p = px(im, x, y);
        const uint32_t got = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
        ASSERT_EQ(got, k.inked(x, y) ? RED : BLUE)
            << std::hex << k.symbol << " at " << x << "," << y;
      }
    cellpng_image_free(&im);
  }
  // The medium shade inks half of the cell; 'x' and U+4E00 come from the font.
  const uint32_t sym[3] = {0x2592, 'x', 0x4E00}, fg[3] = {RED, RED, RED}, bg[3] = {0, 0, 0};
  RgbImage im{}, ref{};
  ASSERT_EQ(cellpng_render_symbols(&font, 3, 1, sym, fg, bg, &im), 0);
  int inked = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 8; x++) inked += px(im, x, y)[0] != 0;
  EXPECT_EQ(inked, 64);
  const unsigned char chars[2] = {'x', '?'}, attrs[2] = {0x0C, 0x0C};
  ASSERT_EQ(cellpng_render_cells(&font, 2, 1, chars, attrs, &ref), 0);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(px(im, 8 + x, y)[0] != 0, px(ref, x, y)[0] != 0) << x << "," << y;
  cellpng_image_free(&ref);
  cellpng_image_free(&im);
  EXPECT_EQ(cellpng_render_symbols(&font, 1, 1, nullptr, fg, bg, &im), -1);
}

TEST(CellPng, FontLoadFailsCleanly) {
  CellFont font{};
  EXPECT_EQ(cellpng_font_load("/nonexistent/font.psf.gz", &font), -1);
  EXPECT_EQ(font.glyphs, nullptr);
  std::string junk = temp_path("junk");
  FILE *f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a font at all, only text", f);
  fclose(f);
  EXPECT_EQ(cellpng_font_load(junk.c_str(), &font), -1);
  EXPECT_EQ(font.glyphs, nullptr);
  remove(junk.c_str());
}

TEST(CellPng, PngRoundTripKeepsPixels) {
  RgbImage im{};
  ASSERT_EQ(cellpng_image_alloc(&im, 5, 3), 0);  // non-square: catches a transposed write
  for (int i = 0; i < 15 * 3; i++) im.rgb[i] = (unsigned char)(i * 37 + 11);
  std::string path = temp_path("round");
  ASSERT_EQ(cellpng_write_png(path.c_str(), &im), 0);
  RgbImage back{};
  ASSERT_EQ(cellpng_read_png(path.c_str(), &back), 0);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(memcmp(back.rgb, im.rgb, 45), 0);
  remove(path.c_str());
  cellpng_image_free(&back);
  EXPECT_EQ(cellpng_write_png("/nonexistent/dir/x.png", &im), -1);
  cellpng_image_free(&im);
  RgbImage empty{};
  EXPECT_EQ(cellpng_write_png(path.c_str(), &empty), -1);
}

TEST(CellPng, FailedWriteLeavesANonPlainOutputWhereItIs) {
  // A pipe whose reader goes away: the write fails, and the pipe must still be there after.
  std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RgbImage im{};
  ASSERT_EQ(cellpng_image_alloc(&im, 200, 200), 0);  // well over a pipe's buffer, incompressible
  uint32_t x = 12345;
  for (int i = 0; i < 200 * 200 * 3; i++)
    im.rgb[i] = (unsigned char)((x = x * 1103515245u + 12345u) >> 24);
  void (*old)(int) = signal(SIGPIPE, SIG_IGN);
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
  });
  EXPECT_EQ(cellpng_write_png(fifo.c_str(), &im), -1);
  reader.join();
  signal(SIGPIPE, old);
  struct stat st;
  EXPECT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  remove(fifo.c_str());
  cellpng_image_free(&im);
}

TEST(CellPng, ContactSheetAveragesBlocksIntoTiles) {
  // A 4 x 2 image, left half red and right half blue, shrunk by 2 into a 2 x 1 tile; a second
  // 2 x 2 image of green; two tiles per row, gap 1.
  RgbImage a{}, b{};
  ASSERT_EQ(cellpng_image_alloc(&a, 4, 2), 0);
  ASSERT_EQ(cellpng_image_alloc(&b, 2, 2), 0);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) a.rgb[(y * 4 + x) * 3 + (x < 2 ? 0 : 2)] = 200;
  for (int i = 0; i < 4; i++) b.rgb[i * 3 + 1] = 100;
  b.rgb[1] = 0;  // one dark pixel of four: the average is 75
  const RgbImage *list[3] = {&a, &b, nullptr};
  RgbImage sheet{};
  ASSERT_EQ(cellpng_contact_sheet(list, 3, 2, 2, 1, &sheet), 0);
  EXPECT_EQ(sheet.width, 1 + 2 * (2 + 1));
  EXPECT_EQ(sheet.height, 1 + 2 * (1 + 1));
  const unsigned char *p = px(sheet, 1, 1);
  EXPECT_EQ(p[0], 200);
  EXPECT_EQ(p[2], 0);
  p = px(sheet, 2, 1);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 200);
  p = px(sheet, 4, 1);
  EXPECT_EQ(p[1], 75);
  EXPECT_EQ(px(sheet, 5, 1)[1], 32);  // right of the 1-wide image: background
  EXPECT_EQ(px(sheet, 0, 0)[0], 32);
  EXPECT_EQ(px(sheet, 1, 3)[0], 32);  // the empty third tile
  cellpng_image_free(&sheet);
  EXPECT_EQ(cellpng_contact_sheet(list, 0, 2, 2, 1, &sheet), -1);
  const RgbImage *none[1] = {nullptr};
  EXPECT_EQ(cellpng_contact_sheet(none, 1, 1, 1, 0, &sheet), -1);
  cellpng_image_free(&a);
  cellpng_image_free(&b);
}

TEST(CellPng, RgbaOverCheckerAndScaleUp) {
  const unsigned char rgba[2 * 4] = {255, 0, 0, 255, 0, 0, 255, 0};  // opaque red, clear blue
  RgbImage im{};
  ASSERT_EQ(cellpng_from_rgba(rgba, 2, 1, &im), 0);
  EXPECT_EQ(px(im, 0, 0)[0], 255);
  EXPECT_EQ(px(im, 1, 0)[2], px(im, 1, 0)[0]);  // transparent: checker grey, no blue
  RgbImage big{};
  ASSERT_EQ(cellpng_scale_up(&im, 3, 2, &big), 0);
  EXPECT_EQ(big.width, 6);
  EXPECT_EQ(big.height, 2);
  EXPECT_EQ(px(big, 2, 1)[0], 255);
  EXPECT_EQ(px(big, 3, 1)[0], px(im, 1, 0)[0]);
  cellpng_image_free(&big);
  EXPECT_EQ(cellpng_scale_up(&im, 0, 1, &big), -1);
  cellpng_image_free(&im);
}

}  // namespace
