// test_tm_symbols.cpp -- canvases at 16, 256 and 24-bit depth with block symbols: the symbol and
// colours each cell takes for pictures whose answer is known, the palettes, thin lines, the
// settings' refusals, and the exports read back through libvterm and as text and HTML.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_term_screen.h"
#include "textmode/textmode.h"

namespace {

// A picture of w x h RGBA pixels, every pixel from f(x, y).
struct Picture {
  int w, h;
  std::vector<uint8_t> px;
  SurfaceDesc *desc;
  template <class F>
  Picture(int w_, int h_, F f) : w(w_), h(h_), px((size_t)w_ * h_ * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = f(x, y);  // 0xAARRGGBB
        uint8_t *p = &px[((size_t)y * w + x) * 4];
        p[0] = c >> 16 & 255;
        p[1] = c >> 8 & 255;
        p[2] = c & 255;
        p[3] = c >> 24 & 255;
      }
    desc = tm_surface_create(32, w, h, w * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  }
  ~Picture() { tm_surface_free(desc); }
};

TmCanvas *canvas(int cols, int rows, int depth, uint32_t sets, int dither = TM_DITHER_NONE) {
  TmCanvas *cv = tm_canvas_create(cols, rows);
  EXPECT_EQ(tm_canvas_set_symbols(cv, sets), 0);
  EXPECT_EQ(tm_canvas_set_depth(cv, depth), 0);
  EXPECT_EQ(tm_canvas_set_dither(cv, dither), 0);
  return cv;
}

TmCell cell(const TmCanvas *cv, int x, int y) {
  TmCell c;
  memset(&c, 0, sizeof c);
  EXPECT_EQ(tm_canvas_cell(cv, x, y, &c), 0);
  return c;
}

const uint32_t BLOCKS = TM_SYMBOLS_HALF | TM_SYMBOLS_QUAD | TM_SYMBOLS_EIGHTHS;

// At 24-bit, a picture made of one symbol's shape in two colours comes back as that symbol (or
// its inverse, with the colours exchanged) in exactly those colours, in every cell.
TEST(TmSymbols, TrueColourCellsTakeTheShapeAndItsColours) {
  const uint32_t RED = 0xFFE01010, BLUE = 0xFF1020C0;
  struct Case {
    const char *name;
    bool (*inked)(int sx, int sy);  // sample position in the cell, 0..3 x 0..7
    uint32_t symbol, inverse;
  } cases[] = {
      {"upper half", [](int, int sy) { return sy < 4; }, 0x2580, 0x2584},
      {"left half", [](int sx, int) { return sx < 2; }, 0x258C, 0x2590},
      {"upper left quadrant", [](int sx, int sy) { return sx < 2 && sy < 4; }, 0x2598, 0x259F},
      {"diagonal quadrants", [](int sx, int sy) { return (sx < 2) == (sy < 4); }, 0x259A, 0x259E},
      {"lower quarter", [](int, int sy) { return sy >= 6; }, 0x2582, 0x2586},
  };
  for (const Case &k : cases) {
    // 7 x 3 cells of 4 x 8 pixels each.
    Picture pic(28, 24, [&](int x, int y) { return k.inked(x % 4, y % 8) ? RED : BLUE; });
    TmCanvas *cv = canvas(7, 3, 24, BLOCKS);
    tm_canvas_convert(cv, 0, 0, 6, 2, pic.desc, pic.px.data());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        TmCell c = cell(cv, x, y);
        const bool inverse = c.symbol == k.inverse;
        ASSERT_TRUE(c.symbol == k.symbol || inverse) << k.name << std::hex << " U+" << c.symbol;
        EXPECT_EQ(inverse ? c.bg : c.fg, 0xE01010u) << k.name;
        EXPECT_EQ(inverse ? c.fg : c.bg, 0x1020C0u) << k.name;
        EXPECT_EQ(c.fg_index, -1);
      }
    tm_canvas_free(cv);
  }
}

// A plain picture is plain cells: a space in its colour; at 256 colours the cube's or the grey
// ramp's entry, at 16 the palette's own colour.
TEST(TmSymbols, PlainColoursAtEachDepth) {
  uint8_t xterm[48];
  ASSERT_EQ(tm_palette_builtin(TM_PALETTE_XTERM, xterm), 0);
  struct Case {
    int depth;
    uint32_t colour;
    int index;       // -1 at 24-bit
    uint32_t shown;  // what the cell shows
  } cases[] = {
      {24, 0xFF123456, -1, 0x123456},   {256, 0xFF5F87AF, 67, 0x5F87AF},
      {256, 0xFF808080, 244, 0x808080}, {256, 0xFF000000, 16, 0x000000},
      {16, 0xFFCD0000, 1, 0xCD0000},    {16, 0xFF5C5CFF, 12, 0x5C5CFF},
  };
  for (const Case &k : cases) {
    Picture pic(10, 10, [&](int, int) { return k.colour; });
    TmCanvas *cv = canvas(3, 2, k.depth, BLOCKS | TM_SYMBOLS_SHADE);
    ASSERT_EQ(tm_canvas_set_palette(cv, xterm), 0);
    tm_canvas_convert(cv, 0, 0, 2, 1, pic.desc, pic.px.data());
    TmCell c = cell(cv, 2, 1);
    EXPECT_EQ(c.bg, k.shown) << k.depth << " " << std::hex << k.colour;
    EXPECT_EQ(c.bg_index, k.index) << k.depth << " " << std::hex << k.colour;
    if (c.symbol != ' ') {
      EXPECT_EQ(c.fg, c.bg) << std::hex << c.symbol;
    }
    tm_canvas_free(cv);
  }
}

// At 16 colours a colour between two of the palette's is drawn as a shade of the two: dark red
// (half of xterm's red) becomes the medium shade of red and black.
TEST(TmSymbols, SixteenColoursMixShadesBetweenPaletteColours) {
  uint8_t xterm[48];
  tm_palette_builtin(TM_PALETTE_XTERM, xterm);
  Picture pic(8, 8, [](int, int) { return 0xFF660000u; });
  TmCanvas *cv = canvas(2, 1, 16, BLOCKS | TM_SYMBOLS_SHADE);
  tm_canvas_set_palette(cv, xterm);
  tm_canvas_convert(cv, 0, 0, 1, 0, pic.desc, pic.px.data());
  TmCell c = cell(cv, 0, 0);
  EXPECT_EQ(c.symbol, 0x2592u);
  EXPECT_TRUE((c.fg_index == 1 && c.bg_index == 0) || (c.fg_index == 0 && c.bg_index == 1))
      << c.fg_index << " " << c.bg_index;
  // Without shades the nearest plain colour stands for it.
  ASSERT_EQ(tm_canvas_set_symbols(cv, BLOCKS), 0);
  tm_canvas_convert(cv, 0, 0, 1, 0, pic.desc, pic.px.data());
  c = cell(cv, 0, 0);
  EXPECT_NE(c.symbol, 0x2592u);
  tm_canvas_free(cv);
}

// The palette chooses the colours: the same picture at 16 colours takes VGA's brown for dark
// yellow where xterm's palette has no such colour.
TEST(TmSymbols, PaletteIsAParameter) {
  uint8_t vga[48], console[48];
  ASSERT_EQ(tm_palette_builtin(TM_PALETTE_VGA, vga), 0);
  ASSERT_EQ(tm_palette_builtin(TM_PALETTE_CONSOLE, console), 0);
  EXPECT_EQ(tm_palette_builtin(0, vga), -1);
  EXPECT_EQ(tm_palette_builtin(4, vga), -1);
  Picture pic(8, 8, [](int, int) { return 0xFFAA5500u; });
  TmCanvas *cv = canvas(1, 1, 16, BLOCKS);
  uint8_t got[48];
  ASSERT_EQ(tm_canvas_get_palette(cv, got), 0);
  EXPECT_EQ(memcmp(got, console, 48), 0) << "the console palette is the default";
  tm_canvas_set_palette(cv, vga);
  tm_canvas_convert(cv, 0, 0, 0, 0, pic.desc, pic.px.data());
  EXPECT_EQ(cell(cv, 0, 0).bg, 0xAA5500u);
  EXPECT_EQ(cell(cv, 0, 0).bg_index, 3);
  tm_canvas_free(cv);
}

// A thin diagonal line (3 px) on white stays visible: every cell it crosses shows something
// dark, at each depth; cells away from it stay white.
TEST(TmSymbols, ThinLinesStayVisible) {
  // 20 x 10 cells of 4 x 8 pixels; the line from the top left to the bottom right.
  const int W = 80, H = 80;
  auto on_line = [](int x, int y) { return abs(x - y) <= 1; };
  Picture pic(W, H, [&](int x, int y) { return on_line(x, y) ? 0xFF000000u : 0xFFFFFFFFu; });
  for (int depth : {24, 256, 16}) {
    TmCanvas *cv = canvas(20, 10, depth, BLOCKS | TM_SYMBOLS_SHADE);
    uint8_t xterm[48];
    tm_palette_builtin(TM_PALETTE_XTERM, xterm);
    tm_canvas_set_palette(cv, xterm);
    tm_canvas_convert(cv, 0, 0, 19, 9, pic.desc, pic.px.data());
    int crossed = 0;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        int inked = 0;
        for (int py = y * 8; py < y * 8 + 8; ++py)
          for (int px = x * 4; px < x * 4 + 4; ++px) inked += on_line(px, py);
        TmCell c = cell(cv, x, y);
        // The darkest colour the cell shows (its green channel; the picture is grey).
        uint32_t dark = c.bg >> 8 & 255;
        if (c.symbol != ' ' && (c.fg >> 8 & 255) < dark) dark = c.fg >> 8 & 255;
        // A cell the line crosses (not one it grazes at a corner) shows it dark.
        if (inked >= 6) {
          ++crossed;
          EXPECT_LT(dark, 0x80u) << depth << " at " << x << "," << y;
        } else if (inked == 0) {
          EXPECT_GE(dark, 0xF0u) << depth << " at " << x << "," << y;
        }
      }
    EXPECT_GE(crossed, 20);
    tm_canvas_free(cv);
  }
}

// Transparent cells are left as they were; the others are written.
TEST(TmSymbols, TransparentCellsStay) {
  Picture pic(16, 8, [](int x, int) { return x < 8 ? 0x00FFFFFFu : 0xFF00FF00u; });
  TmCanvas *cv = canvas(4, 1, 24, BLOCKS);
  tm_canvas_plot(cv, 0, 0, 'q');
  tm_canvas_convert(cv, 0, 0, 3, 0, pic.desc, pic.px.data());
  EXPECT_EQ(cell(cv, 0, 0).symbol, (uint32_t)'q');
  EXPECT_EQ(cell(cv, 3, 0).bg, 0x00FF00u);
  tm_canvas_free(cv);
}

// The settings refuse what they do not know and change nothing then; the default canvas is
// today's: 16 colours, the ramp, the console palette, its cells read as code page 437.
TEST(TmSymbols, SettingsAndTheirRefusals) {
  TmCanvas *cv = tm_canvas_create(3, 2);
  EXPECT_EQ(tm_canvas_get_depth(cv), 16);
  EXPECT_EQ(tm_canvas_get_symbols(cv), (uint32_t)TM_SYMBOLS_RAMP);
  for (int bad : {0, 8, 15, 32, 255, -24}) EXPECT_EQ(tm_canvas_set_depth(cv, bad), -1) << bad;
  EXPECT_EQ(tm_canvas_set_symbols(cv, 0), -1);
  EXPECT_EQ(tm_canvas_set_symbols(cv, (uint32_t)TM_SYMBOLS_ALL + 1), -1);
  EXPECT_EQ(tm_canvas_set_dither(cv, 0x36), -1);
  EXPECT_EQ(tm_canvas_get_depth(cv), 16);
  EXPECT_EQ(tm_canvas_get_symbols(cv), (uint32_t)TM_SYMBOLS_RAMP);
  EXPECT_EQ(tm_canvas_set_depth(nullptr, 24), -1);
  EXPECT_EQ(tm_canvas_get_depth(nullptr), 0);
  EXPECT_EQ(tm_canvas_set_palette(cv, nullptr), -1);
  TmCell c;
  EXPECT_EQ(tm_canvas_cell(cv, 3, 0, &c), -1);
  EXPECT_EQ(tm_canvas_cell(cv, 0, -1, &c), -1);
  EXPECT_EQ(tm_canvas_cell(cv, 0, 0, nullptr), -1);
  // A plotted cell reads as its code page 437 glyph in the palette's colours (terminal order).
  tm_canvas_set_colour(cv, 12, 1);  // console light red on blue
  tm_canvas_plot(cv, 1, 1, 0xDF);
  c = cell(cv, 1, 1);
  EXPECT_EQ(c.symbol, 0x2580u);
  EXPECT_EQ(c.fg, 0xFF0000u);
  EXPECT_EQ(c.bg, 0x000080u);
  EXPECT_EQ(c.fg_index, 9);
  EXPECT_EQ(c.bg_index, 4);
  EXPECT_EQ(cell(cv, 0, 0).symbol, (uint32_t)' ');
  tm_canvas_free(cv);
}

// After a fit, a ramp conversion of the same canvas makes its cells the ramp's again.
TEST(TmSymbols, RampAfterAFit) {
  Picture pic(16, 16, [](int x, int) { return x < 8 ? 0xFFFF0000u : 0xFF0000FFu; });
  TmCanvas *cv = canvas(4, 2, 24, BLOCKS);
  tm_canvas_convert(cv, 0, 0, 3, 1, pic.desc, pic.px.data());
  EXPECT_EQ(cell(cv, 0, 0).bg, 0xFF0000u);
  ASSERT_EQ(tm_canvas_set_depth(cv, 16), 0);
  ASSERT_EQ(tm_canvas_set_symbols(cv, TM_SYMBOLS_RAMP), 0);
  tm_canvas_convert(cv, 0, 0, 3, 1, pic.desc, pic.px.data());
  for (int x = 0; x < 4; ++x) {
    TmCell c = cell(cv, x, 0);
    const int ch = tm_canvas_char(cv, x, 0);
    EXPECT_EQ(c.symbol, ch ? console_glyph((unsigned char)ch) : (uint32_t)' ');
    EXPECT_EQ(c.fg_index, TERM_PALETTE_INDEX[tm_canvas_attr(cv, x, 0) & 15]);
  }
  tm_canvas_free(cv);
}

// The ANSI exports as a terminal shows them: at 24-bit SGR 38;2 / 48;2 with the cells' own
// colours, at 256 38;5 / 48;5 with their indices, at 16 the palette's numbers; the symbols as
// UTF-8. Also as text and as an HTML page.
TEST(TmSymbols, ExportsCarrySymbolsAndColours) {
  // Upper half red over blue on the left, a plain green cell on the right.
  Picture pic(8, 8, [](int x, int y) {
    return x >= 4 ? 0xFF00FF00u : y < 4 ? 0xFFFF0000u : 0xFF0000FFu;
  });
  for (int depth : {24, 256, 16}) {
    TmCanvas *cv = canvas(2, 1, depth, BLOCKS);
    uint8_t xterm[48];
    tm_palette_builtin(TM_PALETTE_XTERM, xterm);
    tm_canvas_set_palette(cv, xterm);
    tm_canvas_convert(cv, 0, 0, 1, 0, pic.desc, pic.px.data());
    for (int format : {TM_EXPORT_ANSI, TM_EXPORT_TRUECOLOUR}) {
      const size_t n = tm_canvas_export(cv, format, nullptr, 0);
      std::string s(n + 1, '\0');
      tm_canvas_export(cv, format, &s[0], s.size());
      s.resize(n);
      TermScreen t;
      term_screen_open(&t, 4, 2);
      term_screen_feed(&t, s.data(), s.size());
      VTermScreenCell a = term_screen_cell(&t, 0, 0), b = term_screen_cell(&t, 1, 0);
      TmCell ca = cell(cv, 0, 0), cb = cell(cv, 1, 0);
      const bool inverse = ca.symbol == 0x2584;
      EXPECT_TRUE(ca.symbol == 0x2580 || inverse);
      EXPECT_EQ(term_cell_char(a), ca.symbol);
      const VTermColor &top = inverse ? a.bg : a.fg, &bottom = inverse ? a.fg : a.bg;
      if (depth == 24 || format == TM_EXPORT_TRUECOLOUR) {
        ASSERT_TRUE(VTERM_COLOR_IS_RGB(&top));
        const uint32_t want_top = inverse ? ca.bg : ca.fg;
        EXPECT_EQ((uint32_t)top.rgb.red << 16 | top.rgb.green << 8 | top.rgb.blue, want_top);
        ASSERT_TRUE(VTERM_COLOR_IS_RGB(&b.bg));
        EXPECT_EQ(b.bg.rgb.green, cb.bg >> 8 & 255);
      } else {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&top)) << depth;
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&bottom)) << depth;
        EXPECT_EQ(top.indexed.idx, depth == 256 ? 196 : 9);
        EXPECT_EQ(bottom.indexed.idx, depth == 256 ? 21 : 4) << depth;
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&b.bg));
        EXPECT_EQ(b.bg.indexed.idx, depth == 256 ? 46 : 10);
      }
      // Each row ends with the terminal's own colours again.
      EXPECT_NE(s.find("\x1b[0m\n"), std::string::npos);
      term_screen_close(&t);
    }
    const size_t n = tm_canvas_export(cv, TM_EXPORT_TEXT, nullptr, 0);
    std::string text(n + 1, '\0');
    tm_canvas_export(cv, TM_EXPORT_TEXT, &text[0], text.size());
    text.resize(n);
    EXPECT_TRUE(text == "\xE2\x96\x80 \n" || text == "\xE2\x96\x84 \n") << text;
    const size_t hn = tm_canvas_export(cv, TM_EXPORT_HTML, nullptr, 0);
    std::string html(hn + 1, '\0');
    tm_canvas_export(cv, TM_EXPORT_HTML, &html[0], html.size());
    EXPECT_NE(html.find("background: #00ff00"), std::string::npos) << html;
    EXPECT_TRUE(html.find("\xE2\x96\x80") != std::string::npos ||
                html.find("\xE2\x96\x84") != std::string::npos);
    tm_canvas_free(cv);
  }
}

}  // namespace
