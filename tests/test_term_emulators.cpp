// test_term_emulators.cpp -- the show in the terminals people use, each on a virtual X server of
// its own, six at a time: xterm, rxvt-unicode, st, a VTE terminal (lxterminal), and tmux and GNU
// screen inside xterm, all with DejaVu Sans Mono at 10 points. Each terminal plays the show
// twice, as a user would start it: once in a window larger than 160 x 50 that is made smaller
// during the show and ended with Escape, once in a window of 100 x 40 that is made larger (or,
// where the show made it full screen, smaller) and ended with Ctrl-C. The window is resized as
// a window manager would (xdotool windowsize), the keys are typed through the X server (XTEST).
// From screenshots (kept in the build folder as term_emulator_<terminal>_<run>_<n>.png) and the
// terminal's own state it checks: the picture's shape where 160 columns fit, a dark stage
// around it, the user's text on the screen after the show (also after a shrink), the terminal's
// modes as before, the exit status, the title, and the size note on standard error.
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_term_proc.h"

namespace {

enum { SCREEN_W = 1600, SCREEN_H = 1100, DARK = 40 };
const char SHOW_TITLE[] = "QU4RTZ.M1R4GE";
const char USER_TITLE[] = "user's title";

struct Rgb {
  int r, g, b;
};

struct Picture {
  int w = 0, h = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    const size_t i = ((size_t)y * (size_t)w + (size_t)x) * 3;
    return {(unsigned char)rgb[i], (unsigned char)rgb[i + 1], (unsigned char)rgb[i + 2]};
  }
  bool bright(int x, int y) const {
    const Rgb c = at(x, y);
    return c.r > DARK || c.g > DARK || c.b > DARK;
  }
};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The terminals, as the table in docs/terminals.md names them.
struct Terminal {
  const char *name;
  const char *inner;  // "tmux" or "screen" run inside xterm, or null
  // The show can make the pixels beside and below the cells black: the terminal tells its
  // background colour (OSC 11), so it can be put back. Elsewhere (urxvt, and the outer xterm of
  // tmux and screen) those few pixels keep the terminal's own background.
  bool pads_dark;
  bool title_stack;  // the user's title comes back exactly
  int border;        // pixels between the window's edge and the cells, at the top and left
};

const Terminal TERMINALS[] = {
    {"xterm", nullptr, true, true, 2}, {"urxvt", nullptr, false, false, 2},
    {"st", nullptr, true, false, 2},   {"lxterminal", nullptr, true, true, 1},
    {"tmux", "tmux", false, false, 2}, {"screen", "screen", false, false, 2},
};

// One run of the show in one terminal.
struct ShowRun {
  const Terminal *term;
  bool escape;  // ended with Escape in a large window, else with Ctrl-C in 100 x 40
  std::string dir, display, png_base;
  pid_t xvfb = -1, terminal = -1;
  std::string tty;
  std::string window_id;  // the terminal's top-level window, found while the show runs
  // What was seen, for the table and the checks.
  struct Phase {
    int cols = 0, rows = 0;  // the show's terminal
    int win_x = 0, win_y = 0, win_w = 0, win_h = 0;
    int pic_w = 0, pic_h = 0;  // the picture's bounds, in pixels
    double shape = 0;
    int cells_wide = 0;  // the picture's width in terminal columns
    long stage_bright = -1, stage_px = 0;
    int bright_x = -1, bright_y = -1;  // the first bright pixel of the stage
    std::string png;
  } phase[2];
  int cell_w = 0, cell_h = 0, border = 0;
  int status = -1;
  std::string before, after, stderr_text, title_before, title_after, text_after;
  bool users_text = false, after_marker = false, clean_below = false, first_line_after = false;
  bool alt_enter_kept = false;  // Alt+Enter, twice, did not end the show
  std::string error;            // what went wrong in the run itself
};

template <class Pred>
bool wait_for(Pred pred, double seconds) {
  for (double end = now_s() + seconds; !pred(); nap_ms(50))
    if (now_s() > end) return false;
  return true;
}

std::string x(const ShowRun &r, const std::string &cmd) {
  return run("DISPLAY=" + r.display + " " + cmd + " 2>/dev/null");
}

Picture screenshot(const ShowRun &r, const std::string &png) {
  Picture p;
  x(r, "xwd -root -silent | convert xwd:- " + png);
  p.rgb = run("convert " + png + " -depth 8 rgb:- 2>/dev/null");
  if (p.rgb.size() == (size_t)SCREEN_W * SCREEN_H * 3) {
    p.w = SCREEN_W;
    p.h = SCREEN_H;
  }
  return p;
}

// The terminal's top-level window: the first mapped child of the root with a size.
// Its inside (without the X border) on the screen.
bool window_geometry(const ShowRun &r, const std::string &id, int *left, int *top, int *w, int *h) {
  {
    const std::string info = x(r, "xwininfo -id " + id);
    int ax = 0, ay = 0;
    const size_t ux = info.find("Absolute upper-left X:"), uy = info.find("Absolute upper-left Y:");
    const size_t wi = info.find("Width:"), he = info.find("Height:");
    if (ux == std::string::npos || uy == std::string::npos || wi == std::string::npos ||
        he == std::string::npos)
      return false;
    // xwininfo gives the corner of the window's X border, whose width it tells too.
    const size_t bw = info.find("Border width:");
    const int b = bw == std::string::npos ? 0 : atoi(info.c_str() + bw + 13);
    ax = atoi(info.c_str() + ux + 22) + b;
    ay = atoi(info.c_str() + uy + 22) + b;
    *left = ax, *top = ay;
    *w = atoi(info.c_str() + wi + 6);
    *h = atoi(info.c_str() + he + 7);
    return true;
  }
}

bool window(const ShowRun &r, std::string *id, int *left, int *top, int *w, int *h) {
  if (!r.window_id.empty()) {
    *id = r.window_id;
    return window_geometry(r, *id, left, top, w, h);
  }
  std::stringstream ss(x(r, "xwininfo -root -children"));
  std::string line;
  while (std::getline(ss, line)) {
    size_t at = line.find("0x");
    if (at == std::string::npos || line.find("has no name") != std::string::npos) continue;
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    int ww, hh, xx, yy;
    if (sscanf(line.c_str() + paren + 1, " %dx%d+%d+%d", &ww, &hh, &xx, &yy) != 4 || ww < 100)
      continue;
    *id = line.substr(at, line.find(' ', at) - at);
    return window_geometry(r, *id, left, top, w, h);
  }
  return false;
}

bool tty_size(const ShowRun &r, int *cols, int *rows) {
  return sscanf(run("stty -F " + r.tty + " size 2>/dev/null").c_str(), "%d %d", rows, cols) == 2;
}

std::string script_for(const ShowRun &r) {
  const std::string d = r.dir;
  return "cd '" + std::string(QM_BUILD_DIR) +
         "'\n"
         "trap true INT\n"
         "printf '\\033[30;42m USER TEXT ONE \\033[0m\\n\\033[30;45m USER TEXT TWO \\033[0m\\n'\n"
         "stty -g > " +
         d + "/before\ntty > " + d + "/tty.tmp && mv " + d + "/tty.tmp " + d +
         "/tty\n"
         "sleep 0.3\n"  // the user's title is read meanwhile
         "QM_SOUND=silent '" +
         QM_SHOW_PROGRAM + "' --fps 10 2> " + d +
         "/stderr\n"
         "st=$?\n"
         "stty -g > " +
         d +
         "/after\n"
         "printf '\\033[30;46m AFTER \\033[0m\\n'\n"
         "echo $st > " +
         d + "/rc.tmp && mv " + d + "/rc.tmp " + d + "/rc\nexec sleep 600\n";
}

void start(ShowRun *r) {
  char tmpl[] = "/tmp/qm-emu-XXXXXX";
  if (!mkdtemp(tmpl)) {
    r->error = "no folder";
    return;
  }
  r->dir = tmpl;
  r->display = xvfb_start(r->dir, SCREEN_W, SCREEN_H, &r->xvfb, &r->error);
  if (r->display.empty()) return;
  const std::string script = r->dir + "/user.sh";
  std::ofstream(script) << script_for(*r);
  const std::string geometry = r->escape ? "170x56" : "100x40";
  std::vector<std::string> env = {"DISPLAY=" + r->display,
                                  "LC_ALL=C.UTF-8",
                                  "COLORTERM=",
                                  "TMUX=",
                                  "STY=",
                                  "XDG_CONFIG_HOME=" + r->dir + "/config",
                                  "SCREENDIR=" + r->dir + "/screens"};
  mkdir((r->dir + "/screens").c_str(), 0700);
  const std::string name = r->term->name;
  std::vector<std::string> args;
  const std::vector<std::string> xterm = {
      "xterm", "-geometry", geometry, "-fa",      "DejaVu Sans Mono",
      "-fs",   "10",        "-T",     USER_TITLE, "-e"};
  if (name == "xterm") {
    args = xterm;
    args.insert(args.end(), {"sh", script});
  } else if (name == "urxvt") {
    args = {"urxvt",  "+sb",      "-geometry", geometry, "-fn", "xft:DejaVu Sans Mono:size=10",
            "-title", USER_TITLE, "-e",        "sh",     script};
  } else if (name == "st") {
    args = {"st", "-g",       geometry, "-f", "DejaVu Sans Mono:size=10",
            "-t", USER_TITLE, "-e",     "sh", script};
  } else if (name == "lxterminal") {
    mkdir((r->dir + "/config").c_str(), 0700);
    mkdir((r->dir + "/config/lxterminal").c_str(), 0700);
    std::ofstream(r->dir + "/config/lxterminal/lxterminal.conf")
        << "[general]\nfontname=DejaVu Sans Mono 10\nhidemenubar=true\nhidescrollbar=true\n";
    args = {"lxterminal", "--no-remote", "--geometry=" + geometry, "-e", "sh " + script};
  } else if (name == "tmux") {
    args = xterm;
    args.insert(args.end(), {"tmux", "-L", "qm", "-f", "/dev/null", "new-session", "sh " + script});
    env.push_back("TMUX_TMPDIR=" + r->dir);
  } else {
    // GNU screen as it comes: the first run without the alternate screen, the second with
    // "altscreen on", as a user's .screenrc may say.
    std::ofstream(r->dir + "/screenrc") << (r->escape ? "" : "altscreen on\n");
    args = xterm;
    args.insert(args.end(), {"screen", "-S", "qm", "-c", r->dir + "/screenrc", "sh", script});
  }
  r->terminal = proc_spawn(args, r->dir + "/terminal.log", env);
}

// What the screenshot shows of the show now.
void measure(ShowRun *r, int k) {
  ShowRun::Phase &ph = r->phase[k];
  std::string id;
  if (!window(*r, &id, &ph.win_x, &ph.win_y, &ph.win_w, &ph.win_h) ||
      !tty_size(*r, &ph.cols, &ph.rows)) {
    r->error = "no window or size";
    return;
  }
  r->window_id = id;
  ph.png = r->png_base + "_" + std::to_string(k + 1) + ".png";
  const Picture p = screenshot(*r, ph.png);
  if (!p.w) {
    r->error = "no screenshot";
    return;
  }
  // The text area: the window less its border, its cells from the top left. tmux's status line
  // is a row of the outer terminal below the show's.
  const int outer_rows = ph.rows + (r->term->inner && !strcmp(r->term->inner, "tmux") ? 1 : 0);
  r->cell_w = ph.win_w / ph.cols;
  r->cell_h = ph.win_h / outer_rows;
  r->border = r->term->border;
  const int ta_x = ph.win_x + r->border, ta_y = ph.win_y + r->border;
  const int ta_w = ph.cols * r->cell_w, ta_h = ph.rows * r->cell_h;
  int x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
  for (int y = ta_y; y < ta_y + ta_h && y < p.h; y++)
    for (int xx = ta_x; xx < ta_x + ta_w && xx < p.w; xx++)
      if (p.bright(xx, y)) {
        x0 = xx < x0 ? xx : x0;
        x1 = xx > x1 ? xx : x1;
        y0 = y < y0 ? y : y0;
        y1 = y > y1 ? y : y1;
      }
  if (x1 < 0) {
    r->error = "nothing drawn";
    return;
  }
  ph.pic_w = x1 - x0 + 1;
  ph.pic_h = y1 - y0 + 1;
  ph.shape = (double)ph.pic_w / ph.pic_h;
  ph.cells_wide = (int)lround((double)ph.pic_w / r->cell_w);
  // The stage: the cells the picture leaves on each side (less a pixel at the picture's edge,
  // where a glyph may reach), and where the show can colour them, the pixels beside and below
  // the cells up to the window's edge.
  const int cw = ph.cols >= 160 ? 2 : 1;
  const int mx = ph.cols > 80 * cw ? (ph.cols - 80 * cw) / 2 : 0;
  const int my = ph.rows > 50 ? (ph.rows - 50) / 2 : 0;
  auto in_stage = [&](int xx, int y) {
    const int cx = xx - ta_x, cy = y - ta_y;
    if (cx < 0 || cy < 0 || cx >= ta_w || cy >= ta_h)
      return r->term->pads_dark && (cx < -1 || cy < -1 || cx > ta_w || cy > ta_h);
    return cx < mx * r->cell_w - 1 || cx >= ta_w - mx * r->cell_w + 1 || cy < my * r->cell_h - 1 ||
           cy >= ta_h - my * r->cell_h + 1;
  };
  ph.stage_bright = 0;
  ph.stage_px = 0;
  for (int y = ph.win_y; y < ph.win_y + ph.win_h && y < p.h; y++)
    for (int xx = ph.win_x; xx < ph.win_x + ph.win_w && xx < p.w; xx++)
      if (in_stage(xx, y)) {
        ph.stage_px++;
        if (!p.bright(xx, y)) continue;
        if (!ph.stage_bright++) ph.bright_x = xx, ph.bright_y = y;
      }
}

// After the show: the user's two lines of text at the top of the text area, the line printed
// after the show below them (or, where the terminal has no alternate screen, alone at the top
// of a clean page), and nothing of the picture left below.
void measure_after(ShowRun *r) {
  std::string id;
  int wx, wy, ww, wh;
  if (!window(*r, &id, &wx, &wy, &ww, &wh)) {
    r->error = "no window after the show";
    return;
  }
  // The window goes back to its size from before the show where the show had asked for
  // another: once it has stopped changing.
  for (double end = now_s() + 5; now_s() < end;) {
    nap_ms(300);
    int x2, y2, w2, h2;
    if (!window(*r, &id, &x2, &y2, &w2, &h2)) break;
    const bool same = x2 == wx && y2 == wy && w2 == ww && h2 == wh;
    wx = x2, wy = y2, ww = w2, wh = h2;
    if (same) break;
  }
  r->title_after = trim(x(*r, "xprop -id " + id + " WM_NAME"));
  const Picture p = screenshot(*r, r->png_base + "_3.png");
  if (!p.w) {
    r->error = "no screenshot after the show";
    return;
  }
  int cols, rows;
  if (!tty_size(*r, &cols, &rows)) return;
  const int cell_w = ww / cols,
            outer_rows = rows + (r->term->inner && !strcmp(r->term->inner, "tmux"));
  const int cell_h = wh / outer_rows;
  const int ta_x = wx + r->border, ta_y = wy + r->border;
  // The share of a row's first cells (a marker's width) in a colour.
  auto share = [&](int row, int width_cells, bool (*is)(Rgb)) {
    long n = 0, all = 0;
    for (int y = ta_y + row * cell_h + 2; y < ta_y + (row + 1) * cell_h - 2; y++)
      for (int xx = ta_x + 2; xx < ta_x + width_cells * cell_w - 2; xx++, all++)
        n += is(p.at(xx, y));
    return all ? (double)n / all : 0;
  };
  auto green = [](Rgb c) { return c.g > c.r + 60 && c.g > c.b + 60; };
  auto magenta = [](Rgb c) { return c.r > c.g + 60 && c.b > c.g + 60; };
  auto cyan = [](Rgb c) { return c.g > c.r + 60 && c.b > c.r + 60; };
  // The user's lines where the terminal kept them: at the top, or lower where a terminal that
  // grew during the show added rows above them (GNU screen).
  int text_row = 0;
  while (text_row + 2 < rows && share(text_row, 15, green) <= 0.5) text_row++;
  r->users_text = share(text_row, 15, green) > 0.5 && share(text_row + 1, 15, magenta) > 0.5;
  if (!r->users_text) text_row = -2;
  r->after_marker = share(text_row + 2, 7, cyan) > 0.5;
  r->first_line_after = share(0, 7, cyan) > 0.5;
  // Below the last line printed: the terminal's own background everywhere.
  const int from_row = text_row + 4;
  const Rgb bg =
      p.at(ta_x + (cols - 1) * cell_w + cell_w / 2, ta_y + (rows - 1) * cell_h + cell_h / 2);
  long odd = 0;
  for (int y = ta_y + from_row * cell_h; y < ta_y + (rows - 1) * cell_h; y++)
    for (int xx = ta_x; xx < ta_x + cols * cell_w; xx++) {
      const Rgb c = p.at(xx, y);
      odd += abs(c.r - bg.r) + abs(c.g - bg.g) + abs(c.b - bg.b) > 60;
    }
  r->clean_below = odd < 20;
  if (r->term->inner && !strcmp(r->term->inner, "tmux"))
    r->text_after = run("TMUX_TMPDIR=" + r->dir + " tmux -L qm capture-pane -p 2>/dev/null");
  if (r->term->inner && !strcmp(r->term->inner, "screen")) {
    run("SCREENDIR=" + r->dir + "/screens screen -S qm -X hardcopy " + r->dir + "/hardcopy");
    wait_for([&] { return exists(r->dir + "/hardcopy"); }, 3);
    r->text_after = slurp(r->dir + "/hardcopy");
  }
}

void play(ShowRun *r) {
  start(r);
  if (!r->error.empty()) return;
  if (!wait_for([&] { return exists(r->dir + "/tty"); }, 20)) {
    r->error = "the terminal did not start: " + slurp(r->dir + "/terminal.log");
    return;
  }
  r->tty = trim(slurp(r->dir + "/tty"));
  {
    std::string id;
    int wx, wy, ww, wh;
    if (window(*r, &id, &wx, &wy, &ww, &wh))
      r->title_before = trim(x(*r, "xprop -id " + id + " WM_NAME"));
  }
  r->before = trim(slurp(r->dir + "/before"));
  // The show has taken the terminal over once its modes have changed.
  if (!wait_for([&] { return trim(run("stty -F " + r->tty + " -g 2>/dev/null")) != r->before; },
                20)) {
    r->error = "the show did not start";
    return;
  }
  // Its first frames come once its pictures are loaded (slower in a sanitizer's build): the
  // picture is measured once it has been on the screen for a moment.
  for (double end = now_s() + 30;; nap_ms(500)) {
    r->error.clear();
    measure(r, 0);
    if (r->error.empty() && r->phase[0].cells_wide >= 70) break;
    if (now_s() > end) return;
  }
  nap_ms(1500);
  measure(r, 0);
  if (!r->error.empty()) return;
  // The other size: smaller from a large window, larger from a small one.
  const ShowRun::Phase &p0 = r->phase[0];
  const bool shrink = p0.cols >= 160;
  const int cols = shrink ? 100 : 170, rows = shrink ? 40 : 56;
  const int outer_rows = rows + (r->term->inner && !strcmp(r->term->inner, "tmux") ? 1 : 0);
  std::string id;
  int wx, wy, ww, wh;
  window(*r, &id, &wx, &wy, &ww, &wh);
  // The show is held while the window changes size, so that the resize comes between two frames
  // as it nearly always does, and the check does not depend on the machine's load: a terminal
  // made smaller while it is still drawing a frame's lower rows has its cursor there, and urxvt,
  // xterm and st then drop top lines of both screens all the same.
  const std::string tty_name = r->tty.substr(r->tty.find("/dev/") == 0 ? 5 : 0);
  const pid_t show = (pid_t)atol(run("pgrep -t " + tty_name + " -n quartz-mirage").c_str());
  // Held between two frames: while it sleeps until the next one is due (a frame that the
  // terminal has not taken whole would leave its cursor in the frame's lower rows).
  for (int tries = 0; show > 0 && tries < 200; tries++) {
    kill(show, SIGSTOP);
    nap_ms(5);
    const std::string call = slurp("/proc/" + std::to_string(show) + "/syscall");
    const long nr = atol(call.c_str());
    if (nr == 230 /* clock_nanosleep */ || nr == 35 /* nanosleep */) break;
    kill(show, SIGCONT);
    nap_ms(7);
  }
  // Until the terminal has read what the show wrote, and a little more to draw it.
  const int slave = open(r->tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  int queued = 0;
  for (double end = now_s() + 5; slave >= 0 && now_s() < end; nap_ms(20))
    if (ioctl(slave, TIOCOUTQ, &queued) != 0 || queued == 0) break;
  if (slave >= 0) close(slave);
  nap_ms(300);
  x(*r, "xdotool windowsize " + id + " " + std::to_string(cols * r->cell_w + 2 * r->border) + " " +
            std::to_string(outer_rows * r->cell_h + 2 * r->border));
  nap_ms(200);
  if (show > 0) kill(show, SIGCONT);
  int now_cols = 0, now_rows = 0;
  wait_for(
      [&] {
        return tty_size(*r, &now_cols, &now_rows) && (now_cols != p0.cols || now_rows != p0.rows);
      },
      5);
  nap_ms(1500);
  measure(r, 1);
  if (!r->error.empty()) return;
  window(*r, &id, &wx, &wy, &ww, &wh);
  x(*r, "xdotool mousemove " + std::to_string(wx + ww / 2) + " " + std::to_string(wy + wh / 2));
  // Alt+Enter is the window's (xterm takes it itself; the show asks for full screen where the
  // terminal passes it on): it is no key of the show's, and does not end it.
  x(*r, "xdotool key alt+Return");
  nap_ms(300);
  x(*r, "xdotool key alt+Return");
  nap_ms(500);
  r->alt_enter_kept = !exists(r->dir + "/rc");
  x(*r, std::string("xdotool key ") + (r->escape ? "Escape" : "ctrl+c"));
  if (!wait_for([&] { return exists(r->dir + "/rc"); }, 15)) {
    r->error = "the show did not end";
    return;
  }
  r->status = atoi(slurp(r->dir + "/rc").c_str());
  r->after = trim(slurp(r->dir + "/after"));
  r->stderr_text = slurp(r->dir + "/stderr");
  nap_ms(700);
  measure_after(r);
}

void finish(ShowRun *r) {
  proc_stop(r->terminal);
  proc_stop(r->xvfb);
  if (!r->dir.empty()) run("rm -rf '" + r->dir + "'");
}

bool tools_missing(std::string *which) {
  *which =
      trim(run("for p in Xvfb xterm urxvt st lxterminal tmux screen xdotool xwd xwininfo "
               "xprop convert; do command -v $p >/dev/null || printf '%s ' $p; done"));
  return !which->empty();
}

TEST(TerminalEmulators, TheShowInEachTerminalKeepsItsShapeOnADarkStageAndGivesTheTerminalBack) {
  std::string missing;
  if (tools_missing(&missing)) GTEST_SKIP() << "needs " << missing;
  // QM_EMULATORS=name,name runs only those (when trying a change in one of them).
  const char *only = getenv("QM_EMULATORS");
  std::vector<ShowRun> runs;
  for (const Terminal &t : TERMINALS)
    for (bool escape : {true, false}) {
      if (only && *only &&
          !strstr(("," + std::string(only) + ",").c_str(),
                  ("," + std::string(t.name) + ",").c_str()))
        continue;
      ShowRun r;
      r.term = &t;
      r.escape = escape;
      r.png_base = std::string(QM_BUILD_DIR) + "/term_emulator_" + t.name + "_" +
                   (escape ? "escape" : "ctrl-c");
      runs.push_back(r);
    }
  // In two waves, one run of each terminal at a time, so that each keeps up with its show, and
  // no more at once than there are processors: on two, six X servers and terminals and shows
  // together left some a server that did not start, or a terminal behind its show.
  const int at_once = proc_cpus() < 6 ? proc_cpus() : 6;
  printf("%d at once\n", at_once);
  const double started = now_s();
  for (bool escape : {true, false}) {
    std::vector<ShowRun *> wave;
    for (ShowRun &r : runs)
      if (r.escape == escape) wave.push_back(&r);
    for (size_t first = 0; first < wave.size(); first += (size_t)at_once) {
      std::vector<std::thread> threads;
      for (size_t i = first; i < wave.size() && i < first + (size_t)at_once; i++)
        threads.emplace_back(play, wave[i]);
      for (std::thread &t : threads) t.join();
      for (size_t i = first; i < wave.size() && i < first + (size_t)at_once; i++) finish(wave[i]);
    }
  }
  // urxvt now and then drops the top lines of its main screen, the user's text, on a machine
  // busy elsewhere, although its cursor waited at the top while the window changed size:
  // such a run is played again, up to three times, and told. The more loaded the machine,
  // the more often it happens (on two busy cores under the sanitizers, one run in three).
  for (ShowRun &r : runs) {
    for (int tries = 0; tries < 3; tries++) {
      if (strcmp(r.term->name, "urxvt") || !r.error.empty() || r.users_text) break;
      printf("%s, %s: the user's text was gone; played again\n", r.term->name,
             r.escape ? "Escape" : "Ctrl-C");
      ShowRun again;
      again.term = r.term;
      again.escape = r.escape;
      again.png_base = r.png_base;
      play(&again);
      finish(&again);
      r = again;
    }
  }
  printf("%.1f s for %zu runs\n", now_s() - started, runs.size());
  for (const ShowRun &r : runs)
    printf("%s %s: windows %dx%d %dx%d, cells %dx%d, %s\n", r.term->name, r.escape ? "Esc" : "C-c",
           r.phase[0].win_w, r.phase[0].win_h, r.phase[1].win_w, r.phase[1].win_h, r.cell_w,
           r.cell_h, r.error.c_str());
  printf("%-10s %-6s | %-7s %-5s %-6s %-6s | %-7s %-5s %-6s %-6s | %-5s %-5s %s\n", "terminal",
         "end", "size", "form", "shape", "stage", "size", "form", "shape", "stage", "text", "exit",
         "title after");
  for (const ShowRun &r : runs) {
    std::string cells[2];
    for (int k = 0; k < 2; k++) {
      const ShowRun::Phase &ph = r.phase[k];
      char buf[96];
      snprintf(buf, sizeof buf, "%3dx%-3d %-5s %-6.3f %-6s", ph.cols, ph.rows,
               ph.cells_wide > 120 ? "wide" : "narrow", ph.shape,
               ph.stage_bright == 0  ? "dark"
               : ph.stage_bright < 0 ? "-"
                                     : "BRIGHT");
      cells[k] = buf;
    }
    printf("%-10s %-6s | %s | %s | %-5s %-5d %s\n", r.term->name, r.escape ? "Esc" : "C-c",
           cells[0].c_str(), cells[1].c_str(), r.users_text ? "kept" : "gone", r.status,
           r.title_after.c_str());
  }
  for (const ShowRun &r : runs) {
    SCOPED_TRACE(std::string(r.term->name) + (r.escape ? ", Escape" : ", Ctrl-C"));
    ASSERT_EQ(r.error, "");
    for (const ShowRun::Phase &ph : r.phase) {
      SCOPED_TRACE(ph.png);
      if (ph.cols >= 160 && ph.rows >= 50) {
        EXPECT_NEAR(ph.shape, 1.6, 1.6 * 0.12) << "the picture is out of shape";
        EXPECT_GT(ph.cells_wide, 150) << "not the wide form";
      } else if (ph.cols < 160) {
        EXPECT_LT(ph.cells_wide, 90) << "not the narrow form";
      }
      EXPECT_EQ(ph.stage_bright, 0)
          << "of " << ph.stage_px << " stage pixels, the first at " << ph.bright_x << ","
          << ph.bright_y << " of the window " << ph.win_w << "x" << ph.win_h << "+" << ph.win_x
          << "+" << ph.win_y;
    }
    EXPECT_EQ(r.status, r.escape ? 0 : 128 + SIGINT);
    EXPECT_TRUE(r.alt_enter_kept) << "Alt+Enter ended the show";
    EXPECT_EQ(r.after, r.before) << "stty -g differs";
    EXPECT_EQ(r.title_after.find(SHOW_TITLE), std::string::npos) << "the show's title is left";
    if (r.term->title_stack) {
      EXPECT_EQ(r.title_after, r.title_before);
    }
    const bool screen_default = r.term->inner && !strcmp(r.term->inner, "screen") && r.escape;
    if (screen_default) {
      // No alternate screen: the page is clean, with the line printed after it at the top.
      EXPECT_FALSE(r.users_text);
      EXPECT_TRUE(r.first_line_after) << "not at the top of the page";
    } else {
      EXPECT_TRUE(r.users_text) << "the user's text is gone";
      EXPECT_TRUE(r.after_marker) << "the line printed after the show is not below it";
    }
    EXPECT_TRUE(r.clean_below) << "the picture is left on the screen";
    if (r.term->inner) {
      EXPECT_EQ(r.text_after.find("USER TEXT ONE") != std::string::npos, !screen_default)
          << r.text_after;
    }
    // The note on standard error says the size the show ended in, only when it was too small.
    const ShowRun::Phase &last = r.phase[1];
    const bool small = last.cols < 160 || last.rows < 50;
    const std::string note = "The terminal was " + std::to_string(last.cols) + " x " +
                             std::to_string(last.rows) + " cells";
    EXPECT_EQ(r.stderr_text.find("The terminal was") != std::string::npos, small) << r.stderr_text;
    if (small) {
      EXPECT_NE(r.stderr_text.find(note), std::string::npos) << r.stderr_text;
    }
  }
}

}  // namespace
