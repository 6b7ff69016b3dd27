// test_tm_convert.cpp -- the cell conversion, driven through the null console.
#include "textmode/textmode.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textmode/con/tm_con_null.h"

namespace {

// Eight-bit channels. The expected values in the tests below are worked out on a 12-bit scale,
// where an 8-bit value counts sixteenfold: 255 stands for 4080 and 127 for 2032.
struct Rgba {
  unsigned char r, g, b, a;
};

// A picture of w x h pixels with bytes R, G, B, A, as the frame buffer stores them.
struct Picture {
  int w, h;
  std::vector<unsigned char> bytes;
  // Starts as all zero bytes, which is transparent black wherever the alpha mask is in use. The
  // cast makes the size product run in size_t rather than int.
  Picture(int w_, int h_) : w(w_), h(h_), bytes((size_t)w_ * h_ * 4, 0) {}
  // Callers must keep x in 0..w-1 and y in 0..h-1, since the byte offset is computed directly from
  // them.
  void set(int x, int y, Rgba c) {
    unsigned char *p = &bytes[((size_t)y * w + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  }
  void fill(Rgba c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, c);
  }
  // Describes only the layout: pitch w * 4 and the masks that match the byte order R, G, B, A. The
  // pixels are handed to tm_convert separately, so one descriptor stays valid while the picture is
  // refilled. The caller releases it with tm_surface_free. Without alpha the mask is 0, and the
  // fourth byte then has no effect on the result.
  SurfaceDesc *desc(bool alpha = false) const {
    return tm_surface_create(32, w, h, w * 4, 0xFF, 0xFF00, 0xFF0000, alpha ? 0xFF000000u : 0);
  }
};

// An asymmetric test picture: red grows to the right, blue downward, green with both.
Picture gradient(int w, int h) {
  // Both sides must be at least 2, because red and blue are scaled by w - 1 and h - 1 to reach
  // exactly 255 at the far edge. Green wraps at 256, so it also brings sharp jumps into the
  // picture.
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.set(x, y,
            {(unsigned char)(x * 255 / (w - 1)), (unsigned char)((x * 7 + y * 13) & 255),
             (unsigned char)(y * 255 / (h - 1)), 255});
  return p;
}

// A copy of the cells, needed because tm_grid() gives access to the live grid, which the next
// conversion or mark_grid overwrites.
struct Grid {
  std::vector<unsigned char> ch, attr;
  bool operator==(const Grid &o) const { return ch == o.ch && attr == o.attr; }
};

Grid grid_copy() {
  const CellGrid *g = tm_grid();
  size_t n = (size_t)g->columns * g->rows;
  return {std::vector<unsigned char>(g->characters, g->characters + n),
          std::vector<unsigned char>(g->attributes, g->attributes + n)};
}

// Fills the grid with a marker cell that no conversion draws.
void mark_grid() {
  // Colour 1 on 2 is stored as attribute 0x21. The lower-case 'x' is absent from the character
  // ramps listed in RampLevelsStayInRange, so a cell that still shows it was not drawn. This also
  // leaves 1 and 2 behind as the current colours.
  tm_set_colour(1, 2);
  for (int y = 0; y < tm_height(); ++y)
    for (int x = 0; x < tm_width(); ++x) tm_plot(x, y, 'x');
}

class TmConvert : public testing::Test {
 protected:
  void SetUp() override {
    // Shutting down first drops whatever an earlier test left open, so the null console is reset
    // before tm_init uses it. Resetting the generator last gives each test the same random
    // sequence, whatever ran before.
    tm_shutdown();
    tmcon_null_reset();
    ASSERT_EQ(tm_init(), 0);
    tm_rand_reset();
  }
  void TearDown() override { tm_shutdown(); }

  // The three settings go through the same call and do not disturb each other, so a test may later
  // change just one of them with a single tm_option.
  void options(int colours, int sampling, int dither) {
    tm_option(colours);
    tm_option(sampling);
    tm_option(dither);
  }
  // The three readers assume the 80-column grid. The attribute byte holds the foreground in its
  // low four bits and the background in the high four: 0x21 reads as 1 on 2.
  int ch(int x, int y) { return tm_grid()->characters[y * 80 + x]; }
  int fg(int x, int y) { return tm_grid()->attributes[y * 80 + x] & 15; }
  int bg(int x, int y) { return tm_grid()->attributes[y * 80 + x] >> 4; }
};

TEST_F(TmConvert, OneColourPicturesInBothModes) {
  // Each colour is listed with its result in both modes: character, foreground and background for
  // pair mode, character and foreground for ink mode, where the background is expected to be 0.
  // Mid grey 128, for instance, is '#' in 7 on 8 as a pair but ';' in 7 as ink.
  const struct {
    Rgba px;
    char pair_ch;
    int pair_fg, pair_bg;
    char ink_ch;
    int ink_fg;
  } cases[] = {
      {{0, 0, 0, 255}, ' ', 8, 0, ' ', 8},         {{255, 255, 255, 255}, ' ', 7, 15, '@', 15},
      {{128, 128, 128, 255}, '#', 7, 8, ';', 7},   {{64, 64, 64, 255}, ';', 0, 8, '.', 7},
      {{255, 0, 0, 255}, ' ', 14, 12, '@', 12},    {{128, 0, 0, 255}, ' ', 12, 4, ';', 4},
      {{0, 255, 0, 255}, ' ', 11, 10, '@', 10},    {{0, 0, 255, 255}, ' ', 13, 9, '@', 9},
      {{255, 0, 255, 255}, ' ', 12, 13, '@', 13},  {{0, 255, 255, 255}, ' ', 9, 11, '@', 11},
      {{200, 100, 50, 255}, '%', 14, 12, 'S', 12},
  };
  // 160 x 100 pixels over 80 x 50 cells gives 2 x 2 pixels per cell. All four are equal, so
  // averaging leaves the colour as it was.
  Picture pic(160, 100);
  SurfaceDesc *d = pic.desc();
  ASSERT_NE(d, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.px.r << "," << (int)c.px.g << "," << (int)c.px.b);
    pic.fill(c.px);
    for (bool pair : {true, false}) {
      SCOPED_TRACE(pair ? "pair" : "ink");
      options(pair ? TM_COLOURS_PAIR : TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE);
      // Marking before each conversion keeps the result of the previous case from passing for this
      // one if a cell is skipped.
      mark_grid();
      tm_convert(0, 0, 79, 49, d, pic.bytes.data());
      int want_ch = pair ? c.pair_ch : c.ink_ch;
      int want_fg = pair ? c.pair_fg : c.ink_fg;
      int want_bg = pair ? c.pair_bg : 0;
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x) {
          ASSERT_EQ(ch(x, y), want_ch) << "cell " << x << "," << y;
          ASSERT_EQ(fg(x, y), want_fg) << "cell " << x << "," << y;
          ASSERT_EQ(bg(x, y), want_bg) << "cell " << x << "," << y;
        }
    }
  }
  tm_surface_free(d);
}

TEST_F(TmConvert, ThresholdsSitWhereTheyBelong) {
  // 12-bit red and green, 8-bit blue: one pixel over one cell gives exact channel values, so
  // each case sits on one side of one decision (constant dither 128).
  const struct {
    // The cases come mostly in neighbouring pairs around one limit. Saturation is delta * 4095 /
    // V: 3733, 2333, 2336 has delta 1400, and 1400 * 4095 / 3733 = 1535.76 truncates to 1535,
    // still grey. Hue for a red maximum is 4096 + (g - b) * 4096 / delta: 2047 * 4096 / 4095
    // truncates to 2047 and gives 6143, red, while 4094 as the maximum gives exactly 2048 and so
    // 6144, yellow.
    const char *what;
    int r, g, b;  // 12-bit channels; b a multiple of 16
    bool pair;
    char ch;
    int fg, bg;
  } cases[] = {
      {"saturation 1535: grey", 4095, 2560, 2560, false, '@', 15, 0},
      {"saturation 1536: coloured", 4095, 2559, 2560, false, '@', 12, 0},
      {"saturation truncated below the grey limit", 3733, 2333, 2336, false, 'G', 15, 0},
      {"value 2560: dark", 2560, 0, 0, false, 't', 4, 0},
      {"value 2561: bright", 2561, 0, 0, false, 't', 12, 0},
      {"ramp level 9", 3839, 0, 0, false, 'G', 12, 0},
      {"ramp level 10", 3840, 0, 0, false, '@', 12, 0},
      {"grey 3071: light grey", 3071, 3071, 3056, false, 'S', 7, 0},
      {"hue 6143: red", 4095, 2047, 0, false, '@', 12, 0},
      {"hue 6144: yellow", 4094, 2047, 0, false, '@', 14, 0},
      {"pair: value step", 3371, 2878, 2064, true, '@', 7, 15},
      {"pair: saturation step", 1149, 1987, 928, true, 'S', 8, 2},
      {"pair: saturation truncated", 1916, 354, 1792, true, '.', 13, 5},
      {"pair: dark colour of the sector's end", 1287, 1410, 3056, true, '%', 1, 9},
      {"pair: near the sector's end", 2048, 1920, 0, true, ' ', 14, 6},
  };
  // Twelve-bit masks for red and green allow steps of 1, which 8-bit channels, with their steps of
  // 16, could not place on either side of a limit.
  SurfaceDesc *d = tm_surface_create(32, 1, 1, 4, 0xFFF, 0xFFF000, 0xFF000000u, 0);
  ASSERT_NE(d, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Packs the channels to fit those masks, then stores the low byte first. For 4095, 2560, 2560
    // the blue byte is 160, raw is 0xA0A00FFF and the bytes are FF 0F A0 A0.
    uint32_t raw = (uint32_t)c.r | (uint32_t)c.g << 12 | (uint32_t)(c.b / 16) << 24;
    unsigned char px[4] = {(unsigned char)raw, (unsigned char)(raw >> 8),
                           (unsigned char)(raw >> 16), (unsigned char)(raw >> 24)};
    options(c.pair ? TM_COLOURS_PAIR : TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE);
    mark_grid();
    tm_convert(0, 0, 0, 0, d, px);
    EXPECT_EQ(ch(0, 0), c.ch);
    EXPECT_EQ(fg(0, 0), c.fg);
    EXPECT_EQ(bg(0, 0), c.bg);
  }
  tm_surface_free(d);
}

TEST_F(TmConvert, CentreSamplingTakesTheLowerRightPixelOfEachBlock) {
  // Blue everywhere but the lower right pixel of each 2 x 2 block, which is red.
  Picture pic(160, 100);
  pic.fill({0, 0, 255, 255});
  // Odd coordinates are the lower right pixels. The other three of each block are blue, so picking
  // any of them, or averaging all four, would leave blue the strongest channel instead of red.
  for (int y = 1; y < 100; y += 2)
    for (int x = 1; x < 160; x += 2) pic.set(x, y, {255, 0, 0, 255});
  SurfaceDesc *d = pic.desc();
  options(TM_COLOURS_INK, TM_SAMPLE_CENTRE, TM_DITHER_NONE);
  tm_convert(0, 0, 79, 49, d, pic.bytes.data());
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(fg(x, y), 12) << "cell " << x << "," << y;
  tm_surface_free(d);
}

TEST_F(TmConvert, HueDivisionTruncatesTowardZero) {
  // (255, 0, 127): H = 4096 + (-2032 * 4096) / 4080 = 4096 - 2039 = 2057. Flooring (2056) would
  // move the cell across a table step and draw "#" in 12 on 13 instead.
  Picture pic(2, 2);
  // The four equal pixels all fall into one cell, so the average keeps the exact channel values
  // that the hue calculation above starts from.
  pic.fill({255, 0, 127, 255});
  SurfaceDesc *d = pic.desc();
  options(TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_NONE);
  tm_convert(0, 0, 0, 0, d, pic.bytes.data());
  EXPECT_EQ(ch(0, 0), '8');
  EXPECT_EQ(fg(0, 0), 13);
  EXPECT_EQ(bg(0, 0), 12);
  tm_surface_free(d);
}

TEST_F(TmConvert, Ordered2AlternatesOnOddRows) {
  Picture pic(160, 100);
  pic.fill({128, 128, 128, 255});
  SurfaceDesc *d = pic.desc();
  options(TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_ORDERED2);
  tm_convert(0, 0, 79, 49, d, pic.bytes.data());
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      // Only one position in each 2 x 2 dither tile changes this grey. The other three give '#' in
      // 7 on 8, the same as without dither, while 192 moves the cell to the next step, where the
      // two colours change places.
      bool lifted = (y % 2 == 1) && (x % 2 == 0);  // dither 192
      SCOPED_TRACE(testing::Message() << "cell " << x << "," << y);
      ASSERT_EQ(ch(x, y), lifted ? '8' : '#');
      ASSERT_EQ(fg(x, y), lifted ? 8 : 7);
      ASSERT_EQ(bg(x, y), lifted ? 7 : 8);
    }
  tm_surface_free(d);
}

TEST_F(TmConvert, ReversedCornersConvertAlike) {
  Picture pic = gradient(160, 100);
  SurfaceDesc *d = pic.desc();
  for (int dither : {TM_DITHER_ORDERED4, TM_DITHER_RANDOM}) {
    options(TM_COLOURS_PAIR, TM_SAMPLE_AREA, dither);
    // Random dither takes its numbers cell by cell, so each run must start from the same state.
    // The grids then match only if reversed corners are put in order before the walk, with cells
    // visited in the same sequence and the picture not mirrored.
    tm_rand_reset();
    tm_convert(0, 0, 79, 49, d, pic.bytes.data());
    Grid forward = grid_copy();
    mark_grid();
    tm_rand_reset();
    tm_convert(79, 49, 0, 0, d, pic.bytes.data());
    EXPECT_TRUE(grid_copy() == forward) << dither;
    mark_grid();
    tm_rand_reset();
    // Here only the rows are swapped, which shows that each axis is put in order by itself.
    tm_convert(0, 49, 79, 0, d, pic.bytes.data());
    EXPECT_TRUE(grid_copy() == forward) << dither;
  }
  tm_surface_free(d);
}

TEST_F(TmConvert, RectangleReachingLeftOfTheGridShowsTheMiddleHalf) {
  Picture pic = gradient(160, 100);
  SurfaceDesc *d = pic.desc();
  // The middle 80 pixel columns as a picture of their own.
  Picture mid(80, 100);
  // The rectangle -40..119 is 160 cells wide, one per pixel column, so grid cells 0..79 show pixel
  // columns 40..119. Copying from x + 40 builds just that part, and converting it over 0..79 must
  // give the same cells. Clipping may cut off cells but must not rescale the picture.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 80; ++x)
      memcpy(&mid.bytes[((size_t)y * 80 + x) * 4], &pic.bytes[((size_t)y * 160 + x + 40) * 4], 4);
  SurfaceDesc *dm = mid.desc();
  for (int sampling : {TM_SAMPLE_AREA, TM_SAMPLE_CENTRE}) {
    SCOPED_TRACE(sampling);
    options(TM_COLOURS_PAIR, sampling, TM_DITHER_ORDERED4);
    mark_grid();
    tm_convert(0, 0, 79, 49, dm, mid.bytes.data());
    Grid want = grid_copy();
    mark_grid();
    tm_convert(-40, 0, 119, 49, d, pic.bytes.data());
    EXPECT_TRUE(grid_copy() == want);
  }
  tm_surface_free(dm);
  tm_surface_free(d);
}

TEST_F(TmConvert, OnlyCellsInsideRectangleAndGridChange) {
  Picture pic = gradient(160, 100);
  SurfaceDesc *d = pic.desc();
  options(TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_ORDERED8);
  // The corners are inclusive, so 10,5 - 10,5 is one cell. Three of the rectangles miss the grid
  // entirely: above and to the left, to the right, and below. The last spans 2^32 columns, a width
  // that does not fit in 32 bits, yet it must still fill the whole grid.
  const struct {
    int x0, y0, x1, y1;
  } rects[] = {{30, 20, 200, 300},           {-5, -7, 3, 2},  {10, 5, 10, 5},
               {-100, -100, -1, -1},         {80, 0, 90, 49}, {0, 50, 79, 60},
               {INT32_MIN, 0, INT32_MAX, 49}};
  for (const auto &r : rects) {
    SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " - " << r.x1 << "," << r.y1);
    mark_grid();
    tm_convert(r.x0, r.y0, r.x1, r.y1, d, pic.bytes.data());
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 80; ++x) {
        bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
        bool marked = ch(x, y) == 'x' && fg(x, y) == 1 && bg(x, y) == 2;
        // Checks both directions at once: a cell outside must keep the marker and a cell inside
        // must have lost it. Ink mode draws on background 0, so a drawn cell cannot be mistaken
        // for the marker's background 2.
        ASSERT_EQ(marked, !inside) << "cell " << x << "," << y;
      }
  }
  tm_surface_free(d);
}

TEST_F(TmConvert, SmallSurfaceFeedsTwoByTwoCells) {
  // 40 x 25 pixels over 80 x 50 cells means each pixel covers 2 x 2 cells. A cell then has a
  // single pixel to look at, so area and centre sampling must agree.
  Picture pic = gradient(40, 25);
  SurfaceDesc *d = pic.desc();
  for (int dither : {TM_DITHER_NONE, TM_DITHER_ORDERED8}) {
    options(TM_COLOURS_PAIR, TM_SAMPLE_AREA, dither);
    tm_convert(0, 0, 79, 49, d, pic.bytes.data());
    Grid area = grid_copy();
    options(TM_COLOURS_PAIR, TM_SAMPLE_CENTRE, dither);
    // Without this the second comparison could pass on cells left over from the area conversion.
    mark_grid();
    tm_convert(0, 0, 79, 49, d, pic.bytes.data());
    EXPECT_TRUE(grid_copy() == area) << dither;
  }
  // Without dither the four cells of each pixel are identical, and neighbours differ.
  options(TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE);
  tm_convert(0, 0, 79, 49, d, pic.bytes.data());
  Grid g = grid_copy();
  int distinct = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      // Clearing the lowest bit finds the upper left cell of the same pixel: cell 5,3 is compared
      // with cell 4,2, index 164.
      int i = y * 80 + x, top = (y & ~1) * 80 + (x & ~1);
      ASSERT_EQ(g.ch[i], g.ch[top]) << x << "," << y;
      ASSERT_EQ(g.attr[i], g.attr[top]) << x << "," << y;
      // Two cells to the left lies the neighbouring pixel. Counting the differences guards against
      // a conversion that draws the whole grid alike, which would pass the equality checks above.
      if (x >= 2 && (g.ch[i] != g.ch[i - 2] || g.attr[i] != g.attr[i - 2])) ++distinct;
    }
  EXPECT_GT(distinct, 0);
  tm_surface_free(d);
}

TEST_F(TmConvert, TransparentCellsKeepTheirDitherColumn) {
  // One row of four pixels over cells 0..3 of grid row 1, where the 2 x 2 dither reads 192, 64.
  // At dither 192 this orange is a yellow 'Z', at 64 a light red 'K' (ink mode).
  Picture pic(4, 1);
  // On the 12-bit scale 127 becomes 2032 and 128 becomes 2048, one on each side of the drawing
  // threshold. The dither column moves on only when a cell is drawn: cell 0 takes 192, cell 1 is
  // skipped, cell 2 takes 64 and cell 3 takes 192 again.
  const unsigned char alpha[4] = {255, 127, 128, 255};
  for (int x = 0; x < 4; ++x) pic.set(x, 0, {200, 100, 50, alpha[x]});
  SurfaceDesc *d = pic.desc(true);
  ASSERT_EQ(d->has_alpha, 1);
  options(TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_ORDERED2);
  mark_grid();
  tm_convert(0, 1, 3, 1, d, pic.bytes.data());
  EXPECT_EQ(ch(0, 1), 'Z');
  EXPECT_EQ(fg(0, 1), 14);
  EXPECT_EQ(ch(1, 1), 'x');  // alpha 2032: untouched
  EXPECT_EQ(fg(1, 1), 1);
  EXPECT_EQ(bg(1, 1), 2);
  EXPECT_EQ(ch(2, 1), 'K');  // alpha 2048: drawn, with the column cell 1 would have used
  EXPECT_EQ(fg(2, 1), 12);
  EXPECT_EQ(ch(3, 1), 'Z');
  EXPECT_EQ(fg(3, 1), 14);
  tm_surface_free(d);

  // The same picture without an alpha mask draws every cell.
  d = pic.desc(false);
  mark_grid();
  tm_convert(0, 1, 3, 1, d, pic.bytes.data());
  EXPECT_EQ(ch(1, 1), 'K');
  EXPECT_EQ(ch(2, 1), 'Z');
  tm_surface_free(d);

  // Area sampling averages alpha: a 2 x 2 block of 127, 127, 128, 128 means 2040.
  Picture block(2, 2);
  block.set(0, 0, {200, 100, 50, 127});
  block.set(1, 0, {200, 100, 50, 127});
  block.set(0, 1, {200, 100, 50, 128});
  block.set(1, 1, {200, 100, 50, 128});
  d = block.desc(true);
  mark_grid();
  tm_convert(5, 5, 5, 5, d, block.bytes.data());
  EXPECT_EQ(ch(5, 5), 'x');
  // Centre sampling takes the lower right pixel (alpha 128) and draws.
  tm_option(TM_SAMPLE_CENTRE);
  tm_convert(5, 5, 5, 5, d, block.bytes.data());
  EXPECT_NE(ch(5, 5), 'x');
  tm_surface_free(d);
}

TEST_F(TmConvert, RandomDitherDrawsPerPath) {
  const struct {
    const char *name;
    int colours;
    Rgba px;
    bool alpha;
    // How many random numbers one cell uses up. This is part of the behaviour to keep: a different
    // count would shift the sequence for all later cells and for other users of the generator.
    // Coloured ink takes one more than grey ink, and a transparent cell takes none.
    int draws_per_cell;
  } cases[] = {
      {"pair", TM_COLOURS_PAIR, {200, 100, 50, 255}, false, 4},
      {"ink grey", TM_COLOURS_INK, {90, 90, 90, 255}, false, 4},
      {"ink coloured", TM_COLOURS_INK, {255, 0, 0, 255}, false, 5},
      {"transparent", TM_COLOURS_PAIR, {255, 0, 0, 0}, true, 0},
  };
  Picture pic(160, 100);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pic.fill(c.px);
    SurfaceDesc *d = pic.desc(c.alpha);
    options(c.colours, TM_SAMPLE_AREA, TM_DITHER_RANDOM);
    tm_rand_reset();
    // Steps the generator by hand as often as 4000 cells should, 16000 times for pair mode, then
    // compares the state reached with the one the conversion leaves.
    for (int i = 0; i < 4000 * c.draws_per_cell; ++i) tm_rand();
    uint32_t want = tm_rand_state();
    tm_rand_reset();
    tm_convert(0, 0, 79, 49, d, pic.bytes.data());
    EXPECT_EQ(tm_rand_state(), want);
    tm_surface_free(d);
  }
}

TEST_F(TmConvert, RampLevelsStayInRange) {
  // Every hue, value and saturation step, converted with random dither in both modes.
  Picture pic(160, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      // Hue runs over 0..1520 across the picture, so seg stays in 0..5. Value falls from 255 in
      // the top row to 0 in the bottom one, and lo cycles through five saturations, from 0 (full)
      // to v (grey). At x = 30, y = 0 hue is 286, seg 1, f 31 and lo 0, so down is 224 and the
      // pixel is 224, 255, 0.
      int hue = x * 6 * 255 / 160, v = 255 - y * 255 / 99, lo = (x % 5) * v / 4;
      int seg = hue / 255, f = hue % 255;
      int up = lo + (v - lo) * f / 255, down = v - (v - lo) * f / 255;
      int rgb[6][3] = {{v, up, lo},   {down, v, lo}, {lo, v, up},
                       {lo, down, v}, {up, lo, v},   {v, lo, down}};
      pic.set(x, y,
              {(unsigned char)rgb[seg][0], (unsigned char)rgb[seg][1], (unsigned char)rgb[seg][2],
               255});
    }
  SurfaceDesc *d = pic.desc();
  // Both sets are the same except for '#', which only pair mode may draw.
  const std::string pair_chars = " .:;=tf%$&KSZWXGM@8#";
  const std::string ink_chars = " .:;=tf%$&KSZWXGM@8";
  for (int colours : {TM_COLOURS_PAIR, TM_COLOURS_INK}) {
    options(colours, TM_SAMPLE_AREA, TM_DITHER_RANDOM);
    // The generator is not reset between frames, so each pass meets the same picture with new
    // dither values and reaches more combinations.
    for (int frame = 0; frame < 8; ++frame) {
      tm_convert(0, 0, 79, 49, d, pic.bytes.data());
      const CellGrid *g = tm_grid();
      for (int i = 0; i < 4000; ++i) {
        const std::string &allowed = colours == TM_COLOURS_PAIR ? pair_chars : ink_chars;
        // A std::string search does not match the terminating zero, so a zero byte in the grid
        // fails here too.
        ASSERT_NE(allowed.find((char)g->characters[i]), std::string::npos)
            << "cell " << i << " char " << (int)g->characters[i];
        if (colours == TM_COLOURS_INK) {
          ASSERT_EQ(g->attributes[i] >> 4, 0);
        }
      }
    }
  }
  tm_surface_free(d);
}

TEST_F(TmConvert, NullInputsChangeNothing) {
  Picture pic = gradient(160, 100);
  SurfaceDesc *d = pic.desc();
  // Random dither is chosen so that a cell processed without being stored would still show up in
  // the generator state. That state is 1 after the reset in SetUp, and mark_grid leaves it alone.
  options(TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_RANDOM);
  mark_grid();
  Grid before = grid_copy();
  tm_convert(0, 0, 79, 49, nullptr, pic.bytes.data());
  tm_convert(0, 0, 79, 49, d, nullptr);
  EXPECT_TRUE(grid_copy() == before);
  EXPECT_EQ(tm_rand_state(), 1u);
  tm_surface_free(d);
}

TEST_F(TmConvert, OtherSurfaceDepthsConvert) {
  // A 16-bit red-on-blue picture: left half pure red, right half pure blue.
  std::vector<unsigned char> px16(8 * 4 * 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The values are full red and full blue under the 5-6-5 masks below, stored low byte first.
      uint16_t v = x < 4 ? 0xF800 : 0x001F;
      px16[(y * 8 + x) * 2] = (unsigned char)(v & 0xFF);
      px16[(y * 8 + x) * 2 + 1] = (unsigned char)(v >> 8);
    }
  SurfaceDesc *d = tm_surface_create(16, 8, 4, 16, 0xF800, 0x07E0, 0x001F, 0);
  options(TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE);
  // Eight by four pixels over four by two cells is again 2 x 2 per cell, so the colour border
  // falls between cells 1 and 2 and no cell mixes red with blue.
  tm_convert(0, 0, 3, 1, d, px16.data());
  EXPECT_EQ(fg(0, 0), 12);
  EXPECT_EQ(fg(1, 1), 12);
  EXPECT_EQ(fg(2, 0), 9);
  EXPECT_EQ(fg(3, 1), 9);
  tm_surface_free(d);

  // An 8-bit surface is grey whatever its bytes.
  std::vector<unsigned char> px8 = {0, 255, 128, 40};
  // Colour masks are passed on purpose: at this depth they must not influence the result, and the
  // byte itself is the grey level.
  d = tm_surface_create(8, 4, 1, 4, 0xE0, 0x1C, 0x03, 0);
  tm_convert(0, 2, 3, 2, d, px8.data());
  // Still in ink mode from above. Black gets 8, as in the one-colour test, and 40 is dark enough
  // to join it, while 64 there already gave 7.
  const int greys[4] = {8, 15, 7, 8};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(fg(x, 2), greys[x]) << x;
    EXPECT_EQ(bg(x, 2), 0);
  }
  tm_surface_free(d);
}

}  // namespace
