// test_term_xterm.cpp -- the test show and the show itself in a real xterm on a virtual X
// server: screenshots kept beside the program (term_xterm_show.png, term_xterm_quartz-mirage.png),
// checked for the colours of a few cells, and for the picture's shape on its black stage.
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_term_proc.h"

namespace {

// The test show's xterm cells: font 6x13, no inner border. Without a window manager the window
// may be placed anywhere, and it takes the size the show asks for (160 x 50, then full screen):
// the grid's origin is found from the first navy pixel (band 1, column 5), and from the band's
// width whether a cell is one column or two.
enum { CELL_W = 6, CELL_H = 13, SCREEN_W = 1024, SCREEN_H = 768 };

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Shot {
  int w = 0, h = 0;
  int ox = 0, oy = 0;  // screen pixel of the grid's top left
  int cw = 1;          // terminal columns per cell
  std::string rgb;     // w * h * 3 bytes
  Rgb at(int x, int y) const {
    size_t i = ((size_t)y * (size_t)w + (size_t)x) * 3;
    return {(unsigned char)rgb[i], (unsigned char)rgb[i + 1], (unsigned char)rgb[i + 2]};
  }
  // Whether any pixel of cell (cx, cy) has the colour.
  bool find_origin(Rgb band1) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (at(x, y) == band1) {
          int run = 0;
          while (x + run < w && at(x + run, y) == band1) run++;
          cw = run >= 10 * CELL_W ? 2 : 1;
          ox = x - 5 * CELL_W * cw;
          oy = y;
          return ox >= 0 && ox + 80 * CELL_W * cw <= w && oy + 50 * CELL_H <= h;
        }
    return false;
  }
  // Whether any pixel of cell (cx, cy) has the colour (both columns of a wide cell).
  bool cell_has(int cx, int cy, Rgb c) const {
    const int cell_w = CELL_W * cw;
    for (int y = oy + cy * CELL_H; y < oy + (cy + 1) * CELL_H; y++)
      for (int x = ox + cx * cell_w; x < ox + (cx + 1) * cell_w; x++)
        if (at(x, y) == c) return true;
    return false;
  }
  bool cell_is(int cx, int cy, Rgb c) const {
    const int cell_w = CELL_W * cw;
    for (int y = oy + cy * CELL_H; y < oy + (cy + 1) * CELL_H; y++)
      for (int x = ox + cx * cell_w; x < ox + (cx + 1) * cell_w; x++)
        if (!(at(x, y) == c)) return false;
    return true;
  }
};

Shot take_shot(const std::string &display, const std::string &png, int screen_w = SCREEN_W,
               int screen_h = SCREEN_H) {
  Shot s;
  run("xwd -root -silent -display " + display + " | convert xwd:- " + png + " 2>/dev/null");
  s.rgb = run("convert " + png + " -crop " + std::to_string(screen_w) + "x" +
              std::to_string(screen_h) + "+0+0 -depth 8 rgb:- 2>/dev/null");
  if (s.rgb.size() == (size_t)screen_w * screen_h * 3) {
    s.w = screen_w;
    s.h = screen_h;
  }
  return s;
}

// An Xvfb with one xterm running cmd (in the build folder, COLORTERM=truecolor).
struct XSession {
  std::string dir, display;
  pid_t xvfb = -1, xterm = -1;
};

bool tools_missing() {
  return !run("for p in Xvfb xterm xwd xwininfo convert; do command -v $p >/dev/null || echo no; "
              "done")
              .empty();
}

// Starts Xvfb with a screen of screen_w x screen_h and an xterm with the given font arguments
// and size (columns x rows) running prog.
void x_start(XSession *x, const std::string &prog, int screen_w = SCREEN_W, int screen_h = SCREEN_H,
             const std::vector<std::string> &font = {"-fn", "6x13"},
             const std::string &geometry = "80x50") {
  char tmpl[] = "/tmp/qm-xterm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  x->dir = tmpl;
  std::string why;
  x->display = xvfb_start(x->dir, screen_w, screen_h, &x->xvfb, &why);
  ASSERT_FALSE(x->display.empty()) << why;
  std::string show = std::string("cd '") + QM_BUILD_DIR +
                     "' && COLORTERM=truecolor QM_SOUND=silent '" + prog + "'; sleep 30";
  std::vector<std::string> args = {"xterm", "-display", x->display, "-geometry", geometry};
  args.insert(args.end(), font.begin(), font.end());
  for (const char *a : {"-b", "0", "-e", "sh", "-c"}) args.push_back(a);
  args.push_back(show);
  x->xterm = proc_spawn(args, x->dir + "/xterm.log");
}

// The xterm's window on the screen (xwininfo's geometry of the XTerm-class window): false when
// it is not found.
bool x_window(const XSession *x, int *left, int *top, int *width, int *height) {
  std::string out = run("xwininfo -display " + x->display + " -root -children 2>/dev/null");
  std::stringstream ss(out);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.find("(\"xterm\" \"XTerm\")") == std::string::npos) continue;
    size_t at = line.find(")", line.find("(\"xterm\""));
    if (sscanf(line.c_str() + at + 1, " %dx%d+%d+%d", width, height, left, top) == 4) return true;
  }
  return false;
}

// Whether the xterm is still there, and what it said.
bool x_alive(const XSession *x) { return waitpid(x->xterm, nullptr, WNOHANG) == 0; }
std::string x_log(const XSession *x) {
  std::ifstream f(x->dir + "/xterm.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void x_stop(XSession *x) {
  proc_stop(x->xterm);
  proc_stop(x->xvfb);
  x->xterm = x->xvfb = -1;
  if (!x->dir.empty()) run("rm -rf '" + x->dir + "'");
  x->dir.clear();
}

// Stops the session when the test ends, however it ends (a failed assertion returns early).
struct XStop {
  XSession *x;
  ~XStop() { x_stop(x); }
};

TEST(XtermShow, ScreenshotShowsTheConsoleColours) {
  if (tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, xwd, xwininfo and convert";
  XSession x;
  XStop stop_at_end = {&x};
  x_start(&x, QM_TEST_SHOW);

  // The pattern's known cells, in the console's own colours (24-bit mode).
  const Rgb navy{0, 0, 128}, maroon{128, 0, 0}, yellow{255, 255, 0}, red{255, 0, 0},
      white{255, 255, 255}, teal{0, 128, 128};
  std::string png = std::string(QM_BUILD_DIR) + "/term_xterm_show.png";
  Shot shot;
  for (double end = now_s() + 20; now_s() < end && x_alive(&x); nap_ms(200)) {
    shot = take_shot(x.display, png);
    if (shot.w && shot.find_origin(navy) && shot.cell_has(3, 12, yellow)) break;
  }
  ASSERT_GT(shot.w, 0) << "no screenshot";
  ASSERT_TRUE(shot.find_origin(navy)) << "no show on the screen; xterm: " << x_log(&x);
  EXPECT_TRUE(shot.cell_is(2, 2, Rgb{0, 0, 0})) << "band 0: black background";
  EXPECT_TRUE(shot.cell_is(7, 2, navy)) << "band 1: navy background";
  EXPECT_TRUE(shot.cell_is(17, 5, teal)) << "band 3: teal background";
  EXPECT_TRUE(shot.cell_is(77, 9, white)) << "band 15: white background";
  EXPECT_TRUE(shot.cell_has(3, 12, yellow)) << "0x4E: yellow ink";
  EXPECT_TRUE(shot.cell_has(3, 12, maroon)) << "0x4E: on red";
  EXPECT_FALSE(shot.cell_has(3, 12, navy));
  EXPECT_TRUE(shot.cell_has(62, 25, red)) << "foreground band 12: bright red ink";
  EXPECT_TRUE(shot.cell_is(40, 35, Rgb{0, 0, 0})) << "never plotted: black";
  x_stop(&x);
}

#ifdef QM_SHOW_PROGRAM
// The show in an everyday terminal: xterm with DejaVu Sans Mono at 10 points (cells about 8 x 17
// pixels, so each cell is two columns), its window larger than 160 x 50. 12 s in, the title
// over the sunset is coloured to its edges: the picture's bounds are those of every pixel that
// is not black. It keeps the picture's shape (160 x 100 pixels, 1.6 times as wide as tall)
// within 12 %, is centred on a black stage, and fills at least 30 % of the window. The
// screenshot is kept for people to look at (term_xterm_quartz-mirage.png).
// What a screenshot shows in the xterm's window: the bounds of every pixel that is not black,
// and how many pixels at the window's edges are not black.
struct StageFigures {
  int width = 0, height = 0;           // the window
  int x0 = 0, y0 = 0, pw = 0, ph = 0;  // the picture in it
  long stage = 0, stage_bright = 0;
  double shape = 0, share = 0;
  bool good() const {
    return pw > 0 && fabs(shape - 1.6) <= 1.6 * 0.12 && share >= 0.30 && stage_bright == 0;
  }
};

StageFigures measure_stage(const Shot &shot, int left, int top, int width, int height) {
  enum { DARK = 40, STAGE_EDGE = 6 };
  StageFigures f;
  f.width = width;
  f.height = height;
  auto bright = [&](int xx, int yy) {
    Rgb c = shot.at(left + xx, top + yy);
    return c.r > DARK || c.g > DARK || c.b > DARK;
  };
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int yy = 0; yy < height; yy++)
    for (int xx = 0; xx < width; xx++) {
      const bool edge = xx < STAGE_EDGE || yy < STAGE_EDGE || xx >= width - STAGE_EDGE ||
                        yy >= height - STAGE_EDGE;
      if (edge) f.stage++, f.stage_bright += bright(xx, yy);
      if (!bright(xx, yy)) continue;
      if (xx < x0) x0 = xx;
      if (xx > x1) x1 = xx;
      if (yy < y0) y0 = yy;
      if (yy > y1) y1 = yy;
    }
  if (x1 < 0) return f;
  f.x0 = x0;
  f.y0 = y0;
  f.pw = x1 - x0 + 1;
  f.ph = y1 - y0 + 1;
  f.shape = (double)f.pw / f.ph;
  f.share = (double)f.pw * f.ph / ((double)width * height);
  return f;
}

TEST(XtermShow, ScreenshotOfTheShowKeepsThePictureShapeOnABlackStage) {
  if (tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, xwd, xwininfo and convert";
  enum { W = 1600, H = 1200 };
  XSession x;
  XStop stop_at_end = {&x};
  const double started = now_s();
  x_start(&x, QM_SHOW_PROGRAM, W, H, {"-fa", "DejaVu Sans Mono", "-fs", "10"}, "170x56");
  const std::string png = std::string(QM_BUILD_DIR) + "/term_xterm_quartz-mirage.png";
  int left = 0, top = 0, width = 0, height = 0;
  for (double end = started + 10; now_s() < end && x_alive(&x); nap_ms(200))
    if (x_window(&x, &left, &top, &width, &height) && width > 0) break;
  ASSERT_GT(width, 0) << "no xterm window; xterm: " << x_log(&x);
  while (now_s() < started + 12) nap_ms(50);
  // From 12 s on; a machine busy elsewhere may have held the start up, so a few seconds more
  // are given before the last screenshot counts.
  StageFigures f;
  double taken = 0;
  for (double end = started + 25; x_alive(&x); nap_ms(300)) {
    ASSERT_TRUE(x_window(&x, &left, &top, &width, &height));
    ASSERT_TRUE(left >= 0 && top >= 0 && left + width <= W && top + height <= H)
        << "window " << width << "x" << height << "+" << left << "+" << top;
    Shot shot = take_shot(x.display, png, W, H);
    ASSERT_GT(shot.w, 0) << "no screenshot";
    f = measure_stage(shot, left, top, width, height);
    taken = now_s() - started;
    if (f.good() || now_s() > end) break;
  }
  ASSERT_GT(f.pw, 0) << "nothing drawn; xterm: " << x_log(&x);
  printf(
      "after %.1f s: window %dx%d; picture %dx%d at %d,%d: %.3f wide for its height, %.0f %% "
      "of the window\n",
      taken, f.width, f.height, f.pw, f.ph, f.x0, f.y0, f.shape, 100 * f.share);
  EXPECT_GT(f.width, 160 * 7) << "the window is not larger than 160 x 50";
  EXPECT_GT(f.height, 50 * 15);
  EXPECT_NEAR(f.shape, 1.6, 1.6 * 0.12) << "the picture is out of shape";
  EXPECT_GE(f.share, 0.30) << "the picture is too small for the window";
  EXPECT_EQ(f.stage_bright, 0) << "of " << f.stage
                               << " pixels at the window's edges: not a black stage";
  // Centred: the margins on either side differ by less than two cells (and the pixels an
  // xterm leaves over below its last row).
  EXPECT_LE(abs(f.x0 - (f.width - f.x0 - f.pw)), 2 * 9) << "not centred across";
  EXPECT_LE(abs(f.y0 - (f.height - f.y0 - f.ph)), 2 * 20) << "not centred down";
}
#endif

}  // namespace
