// test_term_xterm.cpp -- the test show in a real xterm on a virtual X server: one screenshot,
// kept beside the program (term_xterm_show.png), checked for the colours of a few cells.
#include <gtest/gtest.h>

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

// The xterm's cells: font 6x13, no inner border. Without a window manager the window may be
// placed anywhere: the grid's origin is found from the first navy pixel (band 1, column 5).
enum { CELL_W = 6, CELL_H = 13, SCREEN_W = 1024, SCREEN_H = 768 };

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Shot {
  int w = 0, h = 0;
  int ox = 0, oy = 0;  // screen pixel of the grid's top left
  std::string rgb;  // w * h * 3 bytes
  Rgb at(int x, int y) const {
    size_t i = ((size_t)y * (size_t)w + (size_t)x) * 3;
    return {(unsigned char)rgb[i], (unsigned char)rgb[i + 1], (unsigned char)rgb[i + 2]};
  }
  // Whether any pixel of cell (cx, cy) has the colour.
  bool find_origin(Rgb band1) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (at(x, y) == band1) {
          ox = x - 5 * CELL_W;
          oy = y;
          return ox >= 0 && ox + 80 * CELL_W <= w && oy + 50 * CELL_H <= h;
        }
    return false;
  }
  bool cell_has(int cx, int cy, Rgb c) const {
    for (int y = oy + cy * CELL_H; y < oy + (cy + 1) * CELL_H; y++)
      for (int x = ox + cx * CELL_W; x < ox + (cx + 1) * CELL_W; x++)
        if (at(x, y) == c) return true;
    return false;
  }
  bool cell_is(int cx, int cy, Rgb c) const {
    for (int y = oy + cy * CELL_H; y < oy + (cy + 1) * CELL_H; y++)
      for (int x = ox + cx * CELL_W; x < ox + (cx + 1) * CELL_W; x++)
        if (!(at(x, y) == c)) return false;
    return true;
  }
};

Shot take_shot(const std::string &display, const std::string &png) {
  Shot s;
  run("xwd -root -silent -display " + display + " | convert xwd:- " + png + " 2>/dev/null");
  s.rgb = run("convert " + png + " -crop " + std::to_string(SCREEN_W) + "x" +
              std::to_string(SCREEN_H) + "+0+0 -depth 8 rgb:- 2>/dev/null");
  if (s.rgb.size() == (size_t)SCREEN_W * SCREEN_H * 3) {
    s.w = SCREEN_W;
    s.h = SCREEN_H;
  }
  return s;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &out_file) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    FILE *f = fopen(out_file.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    nap_ms(20);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An Xvfb with one xterm running cmd (in the build folder, COLORTERM=truecolor).
struct XSession {
  std::string dir, display;
  pid_t xvfb = -1, xterm = -1;
};

bool tools_missing() {
  return !run("for p in Xvfb xterm xwd convert; do command -v $p >/dev/null || echo no; done")
              .empty();
}

void x_start(XSession *x, const std::string &prog) {
  char tmpl[] = "/tmp/qm-xterm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  x->dir = tmpl;
  // Xvfb picks a free display and reports its number, a line of digits, on its standard output.
  // Its complaints (a display that another server took first) go to a log of their own.
  x->xvfb = spawn({"sh", "-c",
                   "exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>'" + x->dir +
                       "/xvfb.log'"},
                  x->dir + "/display");
  for (double end = now_s() + 15; now_s() < end && x->display.empty(); nap_ms(50)) {
    std::ifstream f(x->dir + "/display");
    std::string n;
    if (std::getline(f, n) && !f.eof() && !n.empty() &&
        n.find_first_not_of("0123456789") == std::string::npos)
      x->display = ":" + n;
  }
  ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
  std::string show = std::string("cd '") + QM_BUILD_DIR + "' && COLORTERM=truecolor '" + prog +
                     "'; sleep 30";
  x->xterm = spawn({"xterm", "-display", x->display, "-geometry", "80x50", "-fn", "6x13", "-b",
                    "0", "-xrm", "XTerm*allowWindowOps: false", "-e", "sh", "-c", show},
                   x->dir + "/xterm.log");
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
  stop(x->xterm);
  stop(x->xvfb);
  run("rm -rf '" + x->dir + "'");
}

TEST(XtermShow, ScreenshotShowsTheConsoleColours) {
  if (tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, xwd and convert";
  XSession x;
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
// The show itself, for people to look at (term_xterm_quartz-mirage.png): its picture is drawn
// in the console's colours only, with several of them on the screen at once.
TEST(XtermShow, ScreenshotOfTheShow) {
  if (tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, xwd and convert";
  XSession x;
  x_start(&x, QM_SHOW_PROGRAM);
  static const Rgb palette[16] = {
      {0, 0, 0},     {0, 0, 128},   {0, 128, 0},     {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
      {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255}, {0, 255, 0},   {0, 255, 255},
      {255, 0, 0},   {255, 0, 255}, {255, 255, 0},   {255, 255, 255}};
  std::string png = std::string(QM_BUILD_DIR) + "/term_xterm_quartz-mirage.png";
  int colours = 0;
  long foreign = 0;
  for (double end = now_s() + 30; now_s() < end && colours < 4 && x_alive(&x); nap_ms(300)) {
    Shot shot = take_shot(x.display, png);
    if (!shot.w) continue;
    bool seen[16] = {};
    colours = 0;
    foreign = 0;
    // The xterm sits somewhere on the white root window: look at everything but white.
    for (int y = 0; y < shot.h; y += 2)
      for (int xx = 0; xx < shot.w; xx += 2) {
        Rgb c = shot.at(xx, y);
        int k = 0;
        while (k < 16 && !(palette[k] == c)) k++;
        if (k == 16) foreign++;
        else if (k != 15 && !seen[k]) seen[k] = true, colours++;
      }
  }
  EXPECT_GE(colours, 4) << "the show's picture did not appear; xterm: " << x_log(&x);
  EXPECT_EQ(foreign, 0) << "pixels outside the console palette";
  x_stop(&x);
}
#endif

}  // namespace
