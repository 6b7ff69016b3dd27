// test_tm_canvas.cpp -- canvases: the same cells as the program-wide conversion from the same
// state, without touching the program's grid, options or generator; wide canvases by every
// path against the cell walk; sizes refused; exports read back through libvterm, as text, as
// a page and as a PNG.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellpng/cellpng.h"
#include "tests/test_term_screen.h"
#include "tests/test_tm_identity.h"
#include "textmode/con/tm_con_null.h"

namespace {

using namespace tm_identity;

// A picture with every kind of cell: a hue sweep over value, grain, and alpha stepping across
// the threshold in the layouts that have alpha.
std::vector<unsigned char> picture(const Layout &lay, int w, int h, uint32_t seed) {
  const int bytes = (int)lay.bpp / 8;
  std::vector<unsigned char> px((size_t)w * h * bytes);
  Rng rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned grain = rng.next() & 31;
      unsigned r = (unsigned)(x * 255 / w + grain) & 255, g = (unsigned)(y * 255 / h) & 255;
      unsigned b = (unsigned)((x + 2 * y) * 3 + grain) & 255, a = (unsigned)(x * 7 + y * 3) & 255;
      pack_pixel(lay, r, g, b, a, &px[((size_t)y * w + x) * bytes]);
    }
  return px;
}

struct CanvasState {
  std::vector<unsigned char> ch, attr;
  uint32_t rand_state;
  int fg, bg;
};

CanvasState canvas_state(TmCanvas *cv) {
  CanvasState s;
  const size_t n = (size_t)tm_canvas_width(cv) * tm_canvas_height(cv);
  s.ch.assign(tm_canvas_characters(cv), tm_canvas_characters(cv) + n);
  s.attr.assign(tm_canvas_attributes(cv), tm_canvas_attributes(cv) + n);
  s.rand_state = tm_canvas_rand_state(cv);
  // The current colours, by plotting into cell (0, 0) and reading its attribute.
  const unsigned char keep_ch = s.ch[0], keep_attr = s.attr[0];
  tm_canvas_plot(cv, 0, 0, 'q');
  s.fg = tm_canvas_attr(cv, 0, 0) & 15;
  s.bg = tm_canvas_attr(cv, 0, 0) >> 4;
  tm_canvas_set_colour(cv, keep_attr & 15, keep_attr >> 4);
  tm_canvas_plot(cv, 0, 0, keep_ch);
  tm_canvas_set_colour(cv, s.fg, s.bg);
  return s;
}

std::string canvas_difference(const CanvasState &a, const CanvasState &b, int w) {
  for (size_t i = 0; i < a.ch.size(); ++i)
    if (a.ch[i] != b.ch[i] || a.attr[i] != b.attr[i])
      return "cell " + std::to_string(i % w) + "," + std::to_string(i / w);
  if (a.rand_state != b.rand_state) return "generator state";
  if (a.fg != b.fg || a.bg != b.bg) return "current colours";
  return "";
}

void set_canvas_mode(TmCanvas *cv, const Mode &m) {
  tm_canvas_option(cv, m.colours);
  tm_canvas_option(cv, m.sampling);
  tm_canvas_option(cv, m.dither);
}

class TmCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tm_shutdown();
    tmcon_null_reset();
    ASSERT_EQ(tm_init(), 0);
  }
  void TearDown() override {
    tm_convert_use_path(TM_PATH_AUTO);
    tm_shutdown();
  }
};

// From the same options, generator state and pixels, a canvas of the grid's size gets the
// grid's cells and generator state, and the program's grid, options and tm_rand stay put.
TEST_F(TmCanvasTest, SameCellsAsTheGridWithoutTouchingIt) {
  TmCanvas *cv = tm_canvas_create(CELL_COLS, CELL_ROWS);
  ASSERT_NE(cv, nullptr);
  const struct {
    int x0, y0, x1, y1;
  } rects[] = {{0, 0, 79, 49}, {79, 49, 0, 0}, {-40, 0, 119, 49}, {3, 5, 60, 40}};
  const Layout &lay = LAYOUTS[1];  // 32-bit with alpha
  std::vector<unsigned char> px = picture(lay, 160, 100, 7);
  SurfaceDesc *desc = tm_surface_create(lay.bpp, 160, 100, 640, lay.r, lay.g, lay.b, lay.a);
  ASSERT_NE(desc, nullptr);
  for (const Mode &m : all_modes())
    for (const auto &r : rects) {
      SCOPED_TRACE(::testing::Message() << "mode " << m.colours << "/" << m.sampling << "/"
                                        << m.dither << " rect " << r.x0 << "," << r.y0);
      const uint32_t seed = 12345u + (uint32_t)m.dither;
      memset(tm_grid()->characters, 0, CELL_COLS * CELL_ROWS);
      memset(tm_grid()->attributes, 0, CELL_COLS * CELL_ROWS);
      tm_canvas_clear(cv);
      set_mode(m);
      set_canvas_mode(cv, m);
      tm_rand_set_state(seed);
      tm_canvas_seed(cv, seed);

      tm_canvas_convert(cv, r.x0, r.y0, r.x1, r.y1, desc, px.data());
      EXPECT_EQ(tm_rand_state(), seed);
      for (int i = 0; i < CELL_COLS * CELL_ROWS; ++i)
        ASSERT_EQ(tm_grid()->characters[i] | tm_grid()->attributes[i], 0) << "grid touched";
      EXPECT_EQ(tm_get_option(TM_DITHER_DEFAULT), m.dither);

      tm_convert(r.x0, r.y0, r.x1, r.y1, desc, px.data());
      EXPECT_EQ(0, memcmp(tm_grid()->characters, tm_canvas_characters(cv), CELL_COLS * CELL_ROWS));
      EXPECT_EQ(0, memcmp(tm_grid()->attributes, tm_canvas_attributes(cv), CELL_COLS * CELL_ROWS));
      EXPECT_EQ(tm_rand_state(), tm_canvas_rand_state(cv));
    }
  tm_surface_free(desc);
  tm_canvas_free(cv);
}

// Canvases wider than a batch and of odd shapes: every path leaves exactly the walk's cells,
// generator state and colours, in every mode and layout, from random starting cells.
TEST_F(TmCanvasTest, WideCanvasesByEveryPathMatchTheWalk) {
  struct Case {
    int cols, rows, w, h;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {203, 61, 413, 307, 0, 0, 202, 60},  // uneven blocks, three batches a row
      {160, 50, 320, 100, 0, 0, 159, 49},  // 2 x 2 blocks, two batches a row
      {170, 9, 1280, 800, -5, 2, 180, 7},  // 7 x 88 blocks reaching past both sides
      {97, 13, 50, 20, 96, 12, 0, 0},      // a surface smaller than the rectangle
  };
  Rng rng(99);
  for (const Case &k : cases) {
    TmCanvas *cv = tm_canvas_create(k.cols, k.rows);
    ASSERT_NE(cv, nullptr);
    for (const Layout &lay : LAYOUTS) {
      const int bytes = (int)lay.bpp / 8;
      std::vector<unsigned char> px = picture(lay, k.w, k.h, rng.next());
      SurfaceDesc *desc =
          tm_surface_create(lay.bpp, k.w, k.h, k.w * bytes, lay.r, lay.g, lay.b, lay.a);
      ASSERT_NE(desc, nullptr);
      for (const Mode &m : all_modes()) {
        set_canvas_mode(cv, m);
        // A random start: cells, generator, colours.
        for (int y = 0; y < k.rows; ++y)
          for (int x = 0; x < k.cols; ++x) {
            tm_canvas_set_colour(cv, rng.below(16), rng.below(16));
            tm_canvas_plot(cv, x, y, (unsigned char)rng.next());
          }
        const uint32_t seed = rng.next();
        tm_canvas_set_colour(cv, rng.below(16), rng.below(16));
        const CanvasState start = canvas_state(cv);

        auto run = [&](int path) {
          for (int y = 0; y < k.rows; ++y)
            for (int x = 0; x < k.cols; ++x) {
              const size_t i = (size_t)y * k.cols + x;
              tm_canvas_set_colour(cv, start.attr[i] & 15, start.attr[i] >> 4);
              tm_canvas_plot(cv, x, y, start.ch[i]);
            }
          tm_canvas_set_colour(cv, start.fg, start.bg);
          tm_canvas_seed(cv, seed);
          EXPECT_TRUE(tm_convert_use_path(path));
          tm_canvas_convert(cv, k.x0, k.y0, k.x1, k.y1, desc, px.data());
          return canvas_state(cv);
        };
        const CanvasState want = run(TM_PATH_REFERENCE);
        for (int path : paths()) {
          const std::string diff = canvas_difference(want, run(path), k.cols);
          EXPECT_EQ(diff, "") << path_name(path) << " " << lay.name << " " << k.cols << "x"
                              << k.rows << " mode " << m.colours << "/" << m.sampling << "/"
                              << m.dither;
        }
      }
      tm_surface_free(desc);
    }
    tm_canvas_free(cv);
  }
}

TEST_F(TmCanvasTest, SizesAreBoundedAndNullIsHarmless) {
  const struct {
    int cols, rows;
    bool ok;
  } sizes[] = {{1, 1, true},
               {1000, 3, true},
               {0, 5, false},
               {5, 0, false},
               {-1, 10, false},
               {10, -1, false},
               {1 << 13, 1 << 13, true},
               {(1 << 13) + 1, 1 << 13, false},
               {1 << 30, 1 << 30, false},
               {2147483647, 2147483647, false}};
  for (const auto &s : sizes) {
    TmCanvas *cv = tm_canvas_create(s.cols, s.rows);
    EXPECT_EQ(cv != nullptr, s.ok) << s.cols << " x " << s.rows;
    if (cv) {
      EXPECT_EQ(tm_canvas_width(cv), s.cols);
      EXPECT_EQ(tm_canvas_height(cv), s.rows);
      EXPECT_EQ(tm_canvas_char(cv, s.cols - 1, s.rows - 1), 0);
      EXPECT_EQ(tm_canvas_char(cv, s.cols, 0), -1);
      EXPECT_EQ(tm_canvas_attr(cv, 0, -1), -1);
    }
    tm_canvas_free(cv);
  }
  // A null canvas: nothing happens, the queries say so.
  tm_canvas_option(nullptr, TM_DITHER_NONE);
  tm_canvas_plot(nullptr, 0, 0, 'x');
  tm_canvas_convert(nullptr, 0, 0, 9, 9, nullptr, nullptr);
  EXPECT_EQ(tm_canvas_width(nullptr), 0);
  EXPECT_EQ(tm_canvas_get_option(nullptr, TM_DITHER_DEFAULT), -1);
  EXPECT_EQ(tm_canvas_characters(nullptr), nullptr);
  EXPECT_EQ(tm_canvas_export(nullptr, TM_EXPORT_TEXT, nullptr, 0), 0u);
  // Defaults and options.
  TmCanvas *cv = tm_canvas_create(4, 2);
  EXPECT_EQ(tm_canvas_get_option(cv, TM_COLOURS_DEFAULT), TM_COLOURS_PAIR);
  EXPECT_EQ(tm_canvas_get_option(cv, TM_SAMPLE_DEFAULT), TM_SAMPLE_AREA);
  EXPECT_EQ(tm_canvas_get_option(cv, TM_DITHER_DEFAULT), TM_DITHER_ORDERED4);
  EXPECT_EQ(tm_canvas_rand_state(cv), 1u);
  tm_canvas_option(cv, 0x36);
  EXPECT_EQ(tm_canvas_get_option(cv, TM_DITHER_DEFAULT), TM_DITHER_ORDERED4);
  tm_canvas_option(cv, TM_COLOURS_INK);
  EXPECT_EQ(tm_canvas_get_option(cv, TM_COLOURS_DEFAULT), TM_COLOURS_INK);
  EXPECT_EQ(tm_canvas_get_option(cv, 0x40), -1);
  tm_canvas_free(cv);
}

// A small canvas with every colour as foreground and background, characters from the density
// ramp, '<' and '&', a byte of the upper half and a control byte.
TmCanvas *sample_canvas() {
  TmCanvas *cv = tm_canvas_create(19, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 19; ++x) {
      tm_canvas_set_colour(cv, (x + y) & 15, y);
      static const char CHARS[] = "@#%.:;= <&\x82\x01\xdb?tfWXG";
      tm_canvas_plot(cv, x, y, (unsigned char)CHARS[(x + 3 * y) % 19]);
    }
  tm_canvas_plot(cv, 5, 5, 0);  // never plotted: blank
  return cv;
}

// The text of an HTML export's <pre> body as a browser reads it: the <span ...> and </span> tags
// left out, the entities &lt; &gt; &amp; &quot; decoded. A '<' that opens neither tag, or an '&'
// that starts none of the entities, is text left raw: its offset goes into *raw (else npos).
std::string html_text(const std::string &body, size_t *raw) {
  static const char *const ENTITIES[][2] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}};
  std::string text;
  *raw = std::string::npos;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '<') {
      const size_t close = body.find('>', i);
      const std::string tag = body.substr(i, close == std::string::npos ? 0 : close + 1 - i);
      if (tag.rfind("<span class=\"", 0) != 0 && tag != "</span>") {
        *raw = i;
        return text;
      }
      i = close + 1;
    } else if (body[i] == '&') {
      size_t k = 0;
      while (k < 4 && body.compare(i, strlen(ENTITIES[k][0]), ENTITIES[k][0]) != 0) ++k;
      if (k == 4) {
        *raw = i;
        return text;
      }
      text += ENTITIES[k][1];
      i += strlen(ENTITIES[k][0]);
    } else {
      text += body[i++];
    }
  }
  return text;
}

std::string export_string(const TmCanvas *cv, int format) {
  const size_t n = tm_canvas_export(cv, format, nullptr, 0);
  std::string s(n + 1, '\0');
  EXPECT_EQ(tm_canvas_export(cv, format, &s[0], s.size()), n);
  s.resize(n);
  return s;
}

// What a terminal shows of the ANSI exports is the canvas: characters and both colours of
// every cell, in 16 colours and in 24 bits, and the rows end in the terminal's own colours.
TEST_F(TmCanvasTest, AnsiExportsShowTheCanvasOnATerminal) {
  TmCanvas *cv = sample_canvas();
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  std::vector<TmConCell> cells((size_t)w * h);
  for (int i = 0; i < w * h; ++i)
    cells[i] = {tm_canvas_characters(cv)[i], tm_canvas_attributes(cv)[i]};
  const struct { int format, mode; } formats[] = {{TM_EXPORT_ANSI, 16}, {TM_EXPORT_TRUECOLOUR, 24}};
  for (const auto &f : formats) {
    std::string bytes = export_string(cv, f.format);
    // Line feeds alone do not return to the first column on a raw terminal.
    std::string crlf;
    for (char c : bytes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    TermScreen t;
    term_screen_open(&t, w, h + 1);
    term_screen_feed(&t, crlf.data(), crlf.size());
    std::string diff = "";
    for (int y = 0; y < h && diff.empty(); ++y)
      for (int x = 0; x < w && diff.empty(); ++x) {
        VTermScreenCell c = term_screen_cell(&t, x, y);
        const TmConCell &g = cells[(size_t)y * w + x];
        // A control byte shows its code page 437 glyph.
        const uint32_t want = g.ch == 0x01 ? 0x263A : console_glyph(g.ch);
        if (term_cell_char(c) != want || !term_colour_is(c.fg, g.attr & 15, f.mode) ||
            !term_colour_is(c.bg, g.attr >> 4, f.mode))
          diff = "cell " + std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(diff, "") << "mode " << f.mode;
    // The cursor's row after the export is blank in the default colours.
    VTermScreenCell after = term_screen_cell(&t, 0, h);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&after.bg));
    term_screen_close(&t);
  }
  tm_canvas_free(cv);
}

TEST_F(TmCanvasTest, TextHtmlAndCodePageExports) {
  TmCanvas *cv = sample_canvas();
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  // Plain text: rows of characters, 0 as a space, CP437 as UTF-8 or as its bytes.
  const std::string text = export_string(cv, TM_EXPORT_TEXT);
  const std::string cp437 = export_string(cv, TM_EXPORT_TEXT | TM_EXPORT_CP437);
  std::string want;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char c = (unsigned char)tm_canvas_char(cv, x, y);
      want += c == 0 || c == 1 ? ' ' : (char)c;
    }
    want += '\n';
  }
  EXPECT_EQ(cp437, want);
  EXPECT_NE(text.find("\xc3\xa9"), std::string::npos);      // 0x82 as U+00E9
  EXPECT_NE(text.find("\xe2\x98\xba"), std::string::npos);  // 0x01 as U+263A
  EXPECT_NE(text.find("\xe2\x96\x88"), std::string::npos);  // 0xDB as U+2588
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), h);
  // No byte of the CP437 export is one a terminal would act on, but the line feeds.
  for (unsigned char c : export_string(cv, TM_EXPORT_ANSI | TM_EXPORT_CP437))
    if (c < 0x20) {
      EXPECT_TRUE(c == '\n' || c == 0x1b) << (int)c;
    }

  // The page: a <pre> of h rows, < and & escaped, each colour of the palette named.
  const std::string html = export_string(cv, TM_EXPORT_HTML);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  const size_t pre = html.find("<pre>"), end = html.find("</pre>");
  ASSERT_NE(pre, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string body = html.substr(pre + 5, end - pre - 5);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), h);
  // No '<' or '&' of the canvas stands raw among the markup, and what a browser reads is the
  // plain text export, character for character.
  size_t raw;
  const std::string seen = html_text(body, &raw);
  EXPECT_EQ(raw, std::string::npos) << body.substr(raw == std::string::npos ? 0 : raw, 16);
  EXPECT_EQ(seen, text);
  EXPECT_NE(body.find("&lt;"), std::string::npos);
  EXPECT_NE(body.find("&amp;"), std::string::npos);
  EXPECT_NE(html.find(".b7 { background: #c0c0c0; }"), std::string::npos);
  EXPECT_NE(html.find(".f9 { color: #0000ff; }"), std::string::npos);
  // Cell (0, 1): foreground 1 on background 1.
  EXPECT_NE(body.find("<span class=\"f1 b1\">"), std::string::npos);

  // A short buffer: the size of the whole, a cut that is a prefix of it, a terminating 0.
  char small[40];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(tm_canvas_export(cv, TM_EXPORT_HTML, small, sizeof small), html.size());
  EXPECT_EQ(std::string(small, sizeof small), html.substr(0, sizeof small));
  EXPECT_EQ(tm_canvas_export(cv, 99, small, sizeof small), 0u);

  // To a file descriptor: the same bytes; a bad descriptor fails with errno.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(tm_canvas_write_fd(cv, TM_EXPORT_TEXT, fds[1]), 0);
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, (size_t)n);
  close(fds[0]);
  EXPECT_EQ(got, text);
  errno = 0;
  EXPECT_EQ(tm_canvas_write_fd(cv, TM_EXPORT_TEXT, 1000), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(tm_canvas_write_fd(cv, 0, 1), -1);
  tm_canvas_free(cv);
}

// A stopped export to a descriptor: the pieces written before stop said so, a prefix of the
// whole export, then -1 with EINTR; stop is asked before each write, and never stopping
// writes the whole.
static int stop_after(void *user) {
  int *left = (int *)user;
  return (*left)-- <= 0;
}

TEST_F(TmCanvasTest, WriteFdUntilStopsBetweenPieces) {
  TmCanvas *cv = tm_canvas_create(300, 200);
  ASSERT_NE(cv, nullptr);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      tm_canvas_set_colour(cv, (x + y) & 15, (x * 3 + y) & 15);
      tm_canvas_plot(cv, x, y, (unsigned char)(33 + (x + 7 * y) % 90));
    }
  const size_t size = tm_canvas_export(cv, TM_EXPORT_TRUECOLOUR, nullptr, 0);
  std::string whole(size + 1, '\0');
  tm_canvas_export(cv, TM_EXPORT_TRUECOLOUR, &whole[0], whole.size());
  whole.resize(size);
  ASSERT_GT(size, (size_t)100000);
  // A file of this run's own: two test runs may share the machine.
  char path[] = "/tmp/test_tm_canvas_until_XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  close(made);
  for (int pieces : {0, 3, -1}) {
    SCOPED_TRACE(pieces);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int left = pieces;
    errno = 0;
    const int r = pieces < 0
                      ? tm_canvas_write_fd_until(cv, TM_EXPORT_TRUECOLOUR, fd, nullptr, nullptr)
                      : tm_canvas_write_fd_until(cv, TM_EXPORT_TRUECOLOUR, fd, stop_after, &left);
    close(fd);
    std::string got;
    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    fclose(f);
    if (pieces < 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(got, whole);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(errno, EINTR);
      EXPECT_EQ(left, -1) << "asked once more than it let through";
      EXPECT_EQ(got, whole.substr(0, got.size()));
      EXPECT_LT(got.size(), 16384u * (size_t)(pieces + 1));
      EXPECT_EQ(got.empty(), pieces == 0);
    }
  }
  unlink(path);
  tm_canvas_free(cv);
}

// The PNG of a canvas with the console font: square cells, each cell's background colour at
// its corner (the font's glyphs leave the corner pixel unset in these characters).
TEST_F(TmCanvasTest, PngExportHasSquareCells) {
  CellFont font;
  ASSERT_EQ(cellpng_font_builtin(&font), 0);
  TmCanvas *cv = tm_canvas_create(7, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      tm_canvas_set_colour(cv, 15, (x + 5 * y) & 15);
      tm_canvas_plot(cv, x, y, ' ');
    }
  const std::string path = "/tmp/test_tm_canvas_" + std::to_string(getpid()) + ".png";
  for (int square : {1, 0}) {
    ASSERT_EQ(cellpng_write_cells(path.c_str(), &font, 7, 3, tm_canvas_characters(cv),
                                  tm_canvas_attributes(cv), square),
              0);
    RgbImage img = {0, 0, nullptr};
    ASSERT_EQ(cellpng_read_png(path.c_str(), &img), 0);
    const int cw = square ? (font.width > font.height ? font.width : font.height) : font.width;
    const int ch = square ? cw : font.height;
    EXPECT_EQ(img.width, 7 * cw);
    EXPECT_EQ(img.height, 3 * ch);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        const unsigned char *p =
            img.rgb + ((size_t)(y * ch + ch / 2) * img.width + x * cw + cw - 1) * 3;
        const unsigned char *want = CELLPNG_PALETTE[(x + 5 * y) & 15];
        EXPECT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2]) << x << "," << y;
      }
    cellpng_image_free(&img);
  }
  unlink(path.c_str());
  // An unwritable place: -1, nothing left.
  EXPECT_EQ(cellpng_write_cells("/nonexistent/dir/x.png", &font, 7, 3, tm_canvas_characters(cv),
                                tm_canvas_attributes(cv), 1),
            -1);
  tm_canvas_free(cv);
  cellpng_font_free(&font);
}

}  // namespace
