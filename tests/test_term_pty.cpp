// test_term_pty.cpp -- the terminal back end and the POSIX keyboard on a real pseudo-terminal:
// a child process with the pty as its controlling terminal runs a small show; the parent reads
// the pty into libvterm and checks the screen, the terminal modes and what reached stdout.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/sys.h"
#include "tests/test_term_screen.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"
#include "tests/test_term_proc.h"

namespace {

const char LOADER_MESSAGE[] = "EEEEEEEEEEEK!!!     file not found!!";

// Frame k of the test pattern: every cell depends on k, x and y, asymmetrically.
TmConCell pattern_cell(int k, int x, int y) {
  static const unsigned char chars[] = {0, ' ', '.', ':', 't', '%', '&', 'W', '@', '8', '#', 0xDB};
  TmConCell c;
  unsigned h = (unsigned)(x * 7 + y * 131 + k * 977) ^ (unsigned)(x * y + k);
  c.ch = chars[h % sizeof chars];
  c.attr = (uint16_t)((h / 13 + (unsigned)k) & 0xFF);
  if (y < 3 && x < 5) c.attr = 0x4E;
  return c;
}

std::vector<TmConCell> pattern(int k) {
  std::vector<TmConCell> cells(80 * 50);
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 80; x++) cells[(size_t)y * 80 + x] = pattern_cell(k, x, y);
  return cells;
}

void say(int fd, const std::string &s) {
  std::string line = s + "\n";
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
}

// Plots frame k of the test pattern into the renderer's grid.
void plot_pattern(int k) {
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 80; x++) {
      TmConCell cell = pattern_cell(k, x, y);
      tm_set_colour(cell.attr & 15, cell.attr >> 4);
      tm_plot(x, y, cell.ch);
    }
}

// The child: the program's console set-up, then frames on command, keys reported, until
// Escape (or a quit signal, which reads as Escape) or the command 'q'.
// The next show forces this cell form (TM_CELLS_*), or -1 for none.
int child_cell_form = -1;

[[noreturn]] void child_show(int cmd, int ack, bool display) {
  if (child_cell_form >= 0) tm_set_cell_form(child_cell_form);
  if (display) {
    tm_set_window("QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen", 1);
    tm_init();
    printf("%s", LOADER_MESSAGE);
  }
  sys_key_waiting();
  say(ack, "pid " + std::to_string(getpid()));
  say(ack, "ready");
  bool running = true;
  bool animate = false;  // a new frame every pass
  int moving = 100;
  while (running) {
    struct pollfd pfd = {cmd, POLLIN, 0};
    if (poll(&pfd, 1, 2) > 0) {
      char c;
      if (read(cmd, &c, 1) != 1) break;
      if (c == 'p') {
        char k;
        if (read(cmd, &k, 1) != 1) break;
        plot_pattern(k);
        tm_present();
        say(ack, "frame " + std::to_string((int)k));
      } else if (c == 'f') {
        animate = !animate;
        say(ack, animate ? "animating" : "still");
      } else if (c == 't') {
        say(ack, "ticks " + std::to_string(sys_ticks_ms()));
      } else if (c == 'q') {
        break;
      } else if (c == 'a') {
        abort();
      } else if (c == 'w') {
        printf("%s", LOADER_MESSAGE);  // as the loaders write theirs: at once
        fflush(stdout);
        say(ack, "written");
      } else if (c == 'l') {
        printf("first line\nsecond line\n");  // lines, as a program prints them
        fflush(stdout);
        say(ack, "lines");
      } else if (c == 'h') {
        say(ack, "hung");
        for (;;) pause();  // stops listening: no more frames, no keys read
      } else if (c == 'z') {
        // Busy elsewhere for a while: no frame, no key read.
        struct timespec ts = {0, 400 * 1000 * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
        say(ack, "slept");
      } else if (c == 'm') {
        // Reads the clock as fast as it can until the next command byte, counting the times it
        // went backwards.
        uint32_t prev = sys_ticks_ms();
        long back = 0, reads = 0;
        struct pollfd next = {cmd, POLLIN, 0};
        for (;;) {
          uint32_t t = sys_ticks_ms();
          if ((int32_t)(t - prev) < 0) back++;
          prev = t;
          if (++reads % 4096 == 0 && poll(&next, 1, 0) > 0) break;
        }
        say(ack, "back " + std::to_string(back));
      }
    }
    if (display && animate) {
      moving = moving == 126 ? 100 : moving + 1;
      plot_pattern(moving);
    }
    if (display) tm_present();  // repaints after a resize or a return from a stop
    while (sys_key_waiting()) {
      int code = sys_key_read();
      say(ack, "key " + std::to_string(code));
      if (code == 27) running = false;
    }
  }
  if (display) tm_shutdown();
  fflush(stdout);
  say(ack, "bye");
  _exit(0);
}

// The next show starts with SIGPIPE ignored, as some service managers and shells start programs.
bool child_ignores_sigpipe = false;
// The next show is the program itself, run in the build folder without sound, instead of the
// test show: the stand-in shell says "pid N" and "ready" for it and, when it ends, "ended S"
// with its status (128 + the signal when a signal ended it).
bool child_is_program = false;
// The stand-in shell of the next show ignores SIGHUP, as some session leaders do: a terminal
// that goes away then only shows as failing reads and writes.
bool leader_ignores_sighup = false;
// The next show starts with standard output closed (as after ">&-").
bool child_stdout_closed = false;
// What the terminal's main screen shows before the next show starts, as the user's own text.
std::string main_screen_text;
// The next show's terminal has no alternate screen (as GNU screen without "altscreen on").
bool terminal_without_altscreen = false;

// How long the waits for what the show does may take before they count as a hang. The show
// answers in milliseconds, but a sanitizer build on a machine whose cores are busy elsewhere
// can take seconds; only a failing run waits this long.
const double HANG_S = 30;

struct PtyShow {
  pid_t pid = -1;   // a stand-in for the shell: session leader, waits for the show
  pid_t show = -1;  // the show, in its own foreground process group like a shell's job
  int master = -1;
  int cmd = -1;
  int ack = -1;
  int out = -1;  // read end of the child's stdout when it is a pipe
  std::string acks;
  std::string stdout_bytes;
  std::string raw;  // every byte the terminal received
  TermScreen term;
  struct termios before;
  int cell_cols = 0;   // columns per cell the screen must show; 0: 2 from 160 columns on
  std::string answer;  // typed once the show has asked the terminal what it is (CSI c)
  bool answered = false;
};

// Answers the show's questions (the cell's size, the background, what terminal this is), once,
// as a terminal would.
void answer_question(PtyShow *s) {
  if (s->answer.empty() || s->answered || s->raw.find("\x1b[c") == std::string::npos) return;
  s->answered = true;
  ssize_t w = write(s->master, s->answer.data(), s->answer.size());
  (void)w;
}

// Reads whatever is there from the pty, the acks and the stdout pipe, for up to wait_ms.
void pump(PtyShow *s, int wait_ms) {
  struct pollfd pfd[3] = {{s->master, POLLIN, 0}, {s->ack, POLLIN, 0}, {s->out, POLLIN, 0}};
  int n = s->out >= 0 ? 3 : 2;
  if (poll(pfd, (nfds_t)n, wait_ms) <= 0) return;
  char buf[65536];
  if (pfd[0].revents & POLLIN) {
    ssize_t r = read(s->master, buf, sizeof buf);
    if (r > 0) {
      term_screen_feed(&s->term, buf, (size_t)r);
      s->raw.append(buf, (size_t)r);
      answer_question(s);
    }
  }
  if (pfd[1].revents & POLLIN) {
    ssize_t r = read(s->ack, buf, sizeof buf);
    if (r > 0) s->acks.append(buf, (size_t)r);
  }
  if (n == 3 && (pfd[2].revents & (POLLIN | POLLHUP))) {
    ssize_t r = read(s->out, buf, sizeof buf);
    if (r > 0) s->stdout_bytes.append(buf, (size_t)r);
  }
}

// Pumps until the pty has been quiet for 50 ms (or 5 s have passed).
void settle(PtyShow *s) {
  double end = now_s() + 5;
  char buf[65536];
  while (now_s() < end) {
    struct pollfd pfd = {s->master, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) return;
    ssize_t r = read(s->master, buf, sizeof buf);
    if (r <= 0) return;  // the other side is closed
    term_screen_feed(&s->term, buf, (size_t)r);
    s->raw.append(buf, (size_t)r);
  }
}

// Pumps until the acks contain line, or HANG_S have passed.
bool wait_ack(PtyShow *s, const std::string &line) {
  double end = now_s() + HANG_S;
  while (now_s() < end) {
    if (s->acks.find(line + "\n") != std::string::npos) return true;
    pump(s, 20);
  }
  return false;
}

// Reads the acks alone (the pty is left unread, as by a terminal that stalled) until they
// contain text, or seconds have passed.
bool wait_ack_unread(PtyShow *s, const std::string &text, double seconds = HANG_S) {
  double end = now_s() + seconds;
  while (now_s() < end) {
    if (s->acks.find(text) != std::string::npos) return true;
    struct pollfd pfd = {s->ack, POLLIN, 0};
    char buf[4096];
    if (poll(&pfd, 1, 10) > 0) {
      ssize_t r = read(s->ack, buf, sizeof buf);
      if (r > 0) s->acks.append(buf, (size_t)r);
    }
  }
  return false;
}

// Every frame the terminal received is whole: each start of synchronized output is followed by
// its end before the next one starts. Returns "" or where it is not.
std::string frames_whole(const std::string &raw) {
  static const std::string BEGIN = "\x1b[?2026h", END = "\x1b[?2026l";
  for (size_t at = raw.find(BEGIN); at != std::string::npos;) {
    size_t next = raw.find(BEGIN, at + 1), end = raw.find(END, at);
    if (end == std::string::npos || (next != std::string::npos && next < end))
      return "frame at byte " + std::to_string(at) + " is not ended before the next";
    at = next;
  }
  return "";
}

// Pumps until the screen shows the grid at the expected place, or HANG_S have passed.
std::string wait_screen(PtyShow *s, const std::vector<TmConCell> &grid, int mode) {
  double end = now_s() + HANG_S;
  std::string d;
  for (;;) {
    const int cw = s->cell_cols ? s->cell_cols : s->term.cols >= 160 ? 2 : 1;
    int off_x = s->term.cols > 80 * cw ? (s->term.cols - 80 * cw) / 2 : 0;
    int off_y = s->term.rows > 50 ? (s->term.rows - 50) / 2 : 0;
    d = term_screen_diff(&s->term, grid.data(), 80, 50, mode, off_x, off_y, cw);
    if (d.empty() || now_s() > end) return d;
    pump(s, 20);
  }
}

// The pty's size in cells, and in pixels for cells of px_w x px_h (0: the size in pixels unset).
void set_size(PtyShow *s, int cols, int rows, int px_w = 0, int px_h = 0) {
  struct winsize ws = {(unsigned short)rows, (unsigned short)cols, (unsigned short)(cols * px_w),
                       (unsigned short)(rows * px_h)};
  ioctl(s->master, TIOCSWINSZ, &ws);
  term_screen_resize(&s->term, cols, rows);
}

bool same_termios(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && !memcmp(a.c_cc, b.c_cc, sizeof a.c_cc);
}

struct termios pty_termios(const PtyShow *s) {
  struct termios t;
  tcgetattr(s->master, &t);
  return t;
}

void start(PtyShow *s, bool display, bool stdout_to_pipe, const char *colorterm, int cols = 80,
           int rows = 50, int px_w = 0, int px_h = 0) {
  s->master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(s->master, 0);
  ASSERT_EQ(grantpt(s->master), 0);
  ASSERT_EQ(unlockpt(s->master), 0);
  std::string slave = ptsname(s->master);
  term_screen_open(&s->term, cols, rows, !terminal_without_altscreen);
  term_screen_feed(&s->term, main_screen_text.data(), main_screen_text.size());
  set_size(s, cols, rows, px_w, px_h);
  int cmd[2], ack[2], out[2] = {-1, -1};
  ASSERT_EQ(pipe(cmd), 0);
  ASSERT_EQ(pipe(ack), 0);
  if (stdout_to_pipe) {
    ASSERT_EQ(pipe(out), 0);
  }
  s->before = pty_termios(s);
  fflush(stdout);
  s->pid = fork();
  ASSERT_GE(s->pid, 0);
  if (s->pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(3);
    ioctl(fd, TIOCSCTTY, 0);
    pid_t show = fork();
    if (show < 0) _exit(3);
    if (show == 0) {
      // Its own process group in the foreground, with a parent in the session, as a shell
      // runs a job: so Ctrl-Z can stop it.
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(fd, getpid());
      signal(SIGTTOU, SIG_DFL);
      dup2(fd, 0);
      dup2(stdout_to_pipe ? out[1] : fd, 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(s->master);
      close(cmd[1]);
      close(ack[0]);
      if (out[0] >= 0) close(out[0]);
      if (child_ignores_sigpipe) signal(SIGPIPE, SIG_IGN);
      if (child_stdout_closed) close(1);
      if (colorterm) {
        setenv("COLORTERM", colorterm, 1);
      } else {
        unsetenv("COLORTERM");
      }
      if (child_is_program) {
        setenv("QM_SOUND", "silent", 1);
        if (chdir(QM_BUILD_DIR) != 0) _exit(3);
        execl(QM_SHOW_PROGRAM, QM_SHOW_PROGRAM, (char *)nullptr);
        _exit(3);
      }
      child_show(cmd[0], ack[1], display);
    }
    if (leader_ignores_sighup) signal(SIGHUP, SIG_IGN);
    for (int fdn = 3; fdn < 1024; fdn++)
      if (!child_is_program || fdn != ack[1]) close(fdn);
    if (child_is_program) {
      say(ack[1], "pid " + std::to_string(show));
      say(ack[1], "ready");
    }
    int status;
    while (waitpid(show, &status, 0) < 0 && errno == EINTR) {}
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (child_is_program) say(ack[1], "ended " + std::to_string(code));
    _exit(code);
  }
  close(cmd[0]);
  close(ack[1]);
  if (out[1] >= 0) close(out[1]);
  s->cmd = cmd[1];
  s->ack = ack[0];
  s->out = out[0];
  ASSERT_TRUE(wait_ack(s, "ready"));
  size_t at = s->acks.find("pid ");
  ASSERT_NE(at, std::string::npos);
  s->show = (pid_t)atol(s->acks.c_str() + at + 4);
}

void send(PtyShow *s, const std::string &bytes) {
  ssize_t w = write(s->cmd, bytes.data(), bytes.size());
  (void)w;
}

void type(PtyShow *s, const std::string &bytes) {
  ssize_t w = write(s->master, bytes.data(), bytes.size());
  (void)w;
}

// Waits for the child to end; its exit status, or -1 when it did not end in HANG_S.
int finish(PtyShow *s) {
  double end = now_s() + HANG_S;
  int status = 0;
  for (;;) {
    pump(s, 10);
    pid_t r = waitpid(s->pid, &status, WNOHANG);
    if (r == s->pid) break;
    if (now_s() > end) {
      kill(s->pid, SIGKILL);
      waitpid(s->pid, &status, 0);
      return -1;
    }
  }
  settle(s);
  while (s->out >= 0) {
    char buf[4096];
    ssize_t r = read(s->out, buf, sizeof buf);
    if (r <= 0) break;
    s->stdout_bytes.append(buf, (size_t)r);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void cleanup(PtyShow *s) {
  for (int fd : {s->master, s->cmd, s->ack, s->out})
    if (fd >= 0) close(fd);
  term_screen_close(&s->term);
}

// The show's process state letter from /proc ('T' when stopped).
char proc_state(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char *p = strrchr(buf, ')');
  return p && p[1] && p[2] ? p[2] : 0;
}

bool wait_stopped(PtyShow *s) {
  double end = now_s() + 5;
  while (now_s() < end) {
    if (proc_state(s->show) == 'T') return true;
    pump(s, 10);
  }
  return false;
}

struct ModeCase {
  const char *colorterm;
  int mode;
};

void PrintTo(const ModeCase &m, std::ostream *os) {
  *os << "COLORTERM=" << (m.colorterm ? m.colorterm : "(unset)");
}

class PtyFrames : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PtyFrames, FramesResizesAndCtrlZShowTheGridAndGiveTheTerminalBack) {
  const ModeCase mc = GetParam();
  PtyShow s;
  start(&s, true, false, mc.colorterm);
  settle(&s);
  EXPECT_EQ(s.term.altscreen, 1);
  EXPECT_EQ(s.term.cursor_visible, 0);
  // Cells of unknown shape count as tall: 80 columns hold only the narrow form.
  EXPECT_EQ(s.term.title,
            "QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen [terminal 80x50, needs 160x50]");
  struct termios during = pty_termios(&s);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys unechoed, one at a time";
  EXPECT_EQ(during.c_oflag & OPOST, 0u) << "no output processing";

  for (int k = 1; k <= 3; k++) {
    send(&s, std::string("p") + (char)k);
    ASSERT_TRUE(wait_ack(&s, "frame " + std::to_string(k)));
    EXPECT_EQ(wait_screen(&s, pattern(k), mc.mode), "") << "frame " << k;
  }
  // Smaller: clipped, never scrolled or wrapped. Larger: centred, the rest blank.
  set_size(&s, 57, 31);
  EXPECT_EQ(wait_screen(&s, pattern(3), mc.mode), "") << "after shrinking";
  send(&s, std::string("p") + (char)4);
  ASSERT_TRUE(wait_ack(&s, "frame 4"));
  EXPECT_EQ(wait_screen(&s, pattern(4), mc.mode), "");
  set_size(&s, 101, 63);
  EXPECT_EQ(wait_screen(&s, pattern(4), mc.mode), "") << "after growing";
  // Room for the wide form: two columns a cell, centred.
  set_size(&s, 173, 57);
  EXPECT_EQ(wait_screen(&s, pattern(4), mc.mode), "") << "in the wide form";
  set_size(&s, 80, 50);
  EXPECT_EQ(wait_screen(&s, pattern(4), mc.mode), "");

  // Ctrl-Z: the terminal is given back while stopped, and the show comes back whole.
  type(&s, "\x1a");
  ASSERT_TRUE(wait_stopped(&s));
  settle(&s);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(s.term.cursor_visible, 1);
  EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
  kill(s.show, SIGCONT);
  EXPECT_EQ(wait_screen(&s, pattern(4), mc.mode), "") << "after the stop";
  EXPECT_EQ(s.term.altscreen, 1);
  EXPECT_EQ(s.term.cursor_visible, 0);
  send(&s, std::string("p") + (char)5);
  ASSERT_TRUE(wait_ack(&s, "frame 5"));
  EXPECT_EQ(wait_screen(&s, pattern(5), mc.mode), "");

  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(s.term.cursor_visible, 1);
  EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
  // The message held during the show reaches the user's screen afterwards.
  EXPECT_EQ(term_screen_row(&s.term, 0), LOADER_MESSAGE);
  cleanup(&s);
}

// A window made smaller and then as large as before while the show is busy: the terminal lost
// what fell outside, so the next frame repaints it although the size is the same again.
TEST(PtyResize, ThereAndBackBetweenFramesRepaints) {
  PtyShow s;
  start(&s, true, false, 0);
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  ASSERT_EQ(wait_screen(&s, pattern(1), 16), "");
  send(&s, "z");
  set_size(&s, 50, 30);
  pump(&s, 20);
  set_size(&s, 80, 50);
  ASSERT_TRUE(wait_ack(&s, "slept"));
  EXPECT_EQ(wait_screen(&s, pattern(1), 16), "");
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  cleanup(&s);
}

// Where the terminal's cursor is (column, row).
std::pair<int, int> cursor_at(const TermScreen *t) {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(t->vt), &pos);
  return {pos.col, pos.row};
}

// The window made smaller during the show, after frames whose last changed cells are in the
// bottom rows. xterm and st keep their cursor's row on the screen and drop top lines of both
// screens for it, the user's text among them; so after every frame the cursor waits in the top
// left cell, and the user's text on the main screen is still there once the show ends. The
// frames after the shrink still show the grid: the encoder knows where the cursor is.
TEST(PtyResize, ShrinkAfterAFrameKeepsTheUsersText) {
  for (int rows : {30, 12}) {
    SCOPED_TRACE(rows);
    PtyShow s;
    main_screen_text = "user's text\r\nsecond line\r\n$ ";
    start(&s, true, false, 0, 80, 50);
    main_screen_text.clear();
    send(&s, std::string("p") + (char)1);
    ASSERT_TRUE(wait_ack(&s, "frame 1"));
    ASSERT_EQ(wait_screen(&s, pattern(1), 16), "");
    send(&s, std::string("p") + (char)2);
    ASSERT_TRUE(wait_ack(&s, "frame 2"));
    ASSERT_EQ(wait_screen(&s, pattern(2), 16), "");
    settle(&s);
    EXPECT_EQ(cursor_at(&s.term), std::make_pair(0, 0)) << "the cursor is left in the picture";
    set_size(&s, 80, rows);
    EXPECT_EQ(wait_screen(&s, pattern(2), 16), "") << "after the shrink";
    send(&s, std::string("p") + (char)3);
    ASSERT_TRUE(wait_ack(&s, "frame 3"));
    EXPECT_EQ(wait_screen(&s, pattern(3), 16), "");
    settle(&s);
    EXPECT_EQ(cursor_at(&s.term), std::make_pair(0, 0));
    send(&s, "q");
    EXPECT_EQ(finish(&s), 0);
    EXPECT_EQ(s.term.altscreen, 0);
    EXPECT_EQ(term_screen_row(&s.term, 0), "user's text");
    EXPECT_EQ(term_screen_row(&s.term, 1), "second line");
    cleanup(&s);
  }
}

INSTANTIATE_TEST_SUITE_P(ColourModes, PtyFrames,
                         ::testing::Values(ModeCase{0, 16}, ModeCase{"truecolor", 24},
                                           ModeCase{"24bit", 24}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                           return std::string(i.param.colorterm ? i.param.colorterm : "unset");
                         });

TEST(PtyOutput, RedirectedStdoutGetsOnlyTheMessage) {
  PtyShow s;
  start(&s, true, true, 0);
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  EXPECT_EQ(wait_screen(&s, pattern(1), 16), "");
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.stdout_bytes, LOADER_MESSAGE);
  EXPECT_EQ(term_screen_row(&s.term, 0), "");
  cleanup(&s);
}

// A message written (and flushed, as the loaders do) while the show is up does not reach the
// show's screen, where it would be lost; it appears on the main screen once the show is over.
TEST(PtyOutput, MessageWrittenDuringTheShowAppearsAfterIt) {
  PtyShow s;
  start(&s, true, false, 0);
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  send(&s, "w");
  ASSERT_TRUE(wait_ack(&s, "written"));
  settle(&s);
  EXPECT_EQ(wait_screen(&s, pattern(1), 16), "") << "the message reached the show's screen";
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  // Both messages (the one of the start went out with the flush), in order.
  EXPECT_EQ(term_screen_row(&s.term, 0), std::string(LOADER_MESSAGE) + LOADER_MESSAGE);
  cleanup(&s);
}

// Lines printed while the show holds the terminal come out after it as lines, each at the start
// of its row: line feeds become CR LF as for what is printed later, not a staircase.
TEST(PtyOutput, HeldLinesComeOutAsLines) {
  PtyShow s;
  start(&s, true, false, 0);
  send(&s, "l");
  ASSERT_TRUE(wait_ack(&s, "lines"));
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(term_screen_row(&s.term, 0), LOADER_MESSAGE + std::string("first line"));
  EXPECT_EQ(term_screen_row(&s.term, 1), "second line");
  EXPECT_NE(s.raw.find("first line\r\nsecond line\r\n"), std::string::npos);
  cleanup(&s);
}

// Started with standard output closed, the show still draws on the terminal while it runs.
TEST(PtyOutput, ClosedStdoutStillShowsThePicture) {
  PtyShow s;
  child_stdout_closed = true;
  start(&s, true, false, 0);
  child_stdout_closed = false;
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  EXPECT_EQ(wait_screen(&s, pattern(1), 16), "");
  EXPECT_EQ(s.term.altscreen, 1);
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(s.term.cursor_visible, 1);
  EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
  cleanup(&s);
}

// Started with SIGPIPE ignored, the show outlives a message lost to a closed pipe.
TEST(PtyOutput, IgnoredBrokenPipeLeavesTheShowRunning) {
  PtyShow s;
  child_ignores_sigpipe = true;
  start(&s, true, true, 0);
  child_ignores_sigpipe = false;
  close(s.out);
  s.out = -1;
  send(&s, "w");
  ASSERT_TRUE(wait_ack(&s, "written"));
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  EXPECT_EQ(wait_screen(&s, pattern(1), 16), "");
  EXPECT_EQ(s.term.altscreen, 1);
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
  cleanup(&s);
}

// Without a controlling terminal set-up fails where the console cannot be opened, nothing is
// written to standard output, and a quit signal still reads as Escape.
TEST(PtyNone, WithoutATerminalTheShowRunsBlind) {
  int out[2], res[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(res), 0);
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    dup2(out[1], 1);
    close(out[0]);
    close(res[0]);
    tm_set_window("QU4RTZ.M1R4GE", 1);
    std::string r = "init " + std::to_string(tm_init());
    r += " grid " + std::to_string(tm_width()) + "x" + std::to_string(tm_height());
    tm_plot(0, 0, 'x');
    tm_present();
    r += " waiting " + std::to_string(sys_key_waiting());
    kill(getpid(), SIGTERM);
    r += " then " + std::to_string(sys_key_waiting());
    r += " " + std::to_string(sys_key_read());
    tm_shutdown();
    fflush(stdout);
    say(res[1], r);
    _exit(0);
  }
  close(out[1]);
  close(res[1]);
  std::string got, printed;
  char buf[512];
  ssize_t n;
  while ((n = read(res[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
  while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, (size_t)n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  close(res[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "init -1 grid 0x0 waiting 0 then 1 27\n");
  EXPECT_EQ(printed, "");
}

struct EndCase {
  const char *name;
  const char *typed;  // typed at the terminal, or null
  int sig;            // sent to the process, or 0
};

void PrintTo(const EndCase &e, std::ostream *os) { *os << e.name; }

class PtyEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PtyEnd, EndsTheShowAndGivesTheTerminalBack) {
  const EndCase ec = GetParam();
  PtyShow s;
  start(&s, true, false, 0);
  // A cursor key first: it arrives as two codes and does not end the show.
  type(&s, "\x1b[A");
  ASSERT_TRUE(wait_ack(&s, "key 72"));
  EXPECT_NE(s.acks.find("key 224\nkey 72\n"), std::string::npos);
  EXPECT_EQ(s.acks.find("key 27"), std::string::npos);
  if (ec.typed) type(&s, ec.typed);
  if (ec.sig) kill(s.show, ec.sig);
  ASSERT_TRUE(wait_ack(&s, "bye")) << s.acks;
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(s.term.cursor_visible, 1);
  EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
  cleanup(&s);
}

INSTANTIATE_TEST_SUITE_P(Ways, PtyEnd,
                         ::testing::Values(EndCase{"Escape", "\x1b", 0},
                                           EndCase{"CtrlC", "\x03", 0},
                                           EndCase{"Sigterm", 0, SIGTERM},
                                           EndCase{"Sighup", 0, SIGHUP}),
                         [](const ::testing::TestParamInfo<EndCase> &i) { return i.param.name; });

// The window requests (xterm's window operations) reach the terminal, and the size and mode it
// had are asked back at the end; the title is pushed before and popped after.
TEST(PtyWindow, RequestsAreMadeAndUndone) {
  PtyShow s;
  start(&s, true, false, 0, 100, 40);
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  settle(&s);
  std::string during = s.raw;
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  std::string after = s.raw.substr(during.size());
  struct Request {
    const char *seq;
    bool at_start;  // else at the end
  } requests[] = {
      {"\x1b[22;0t", true},
      {"\x1b[8;50;160t", true},
      {"\x1b[10;1t", true},
      {"\x1b[23;0t", false},
      {"\x1b[8;40;100t", false},
      {"\x1b[10;0t", false},
      // Cleared before the pop, for terminals without a title stack.
      {"\x1b]2;\x07\x1b[23;0t", false},
  };
  for (const Request &r : requests) {
    SCOPED_TRACE(::testing::PrintToString(std::string(r.seq)));
    EXPECT_NE((r.at_start ? during : after).find(r.seq), std::string::npos);
    EXPECT_EQ((r.at_start ? after : during).find(r.seq), std::string::npos);
  }
  cleanup(&s);
}

// Alt+Enter (Escape then CR, or the meta form in UTF-8) asks for windowed mode and full screen
// in turn, and is no key of the show's; Ctrl-Z gives the window back as it was (windowed, its
// own size) while the show is stopped, and the show asks again when it resumes.
TEST(PtyWindow, AltEnterTogglesFullScreenAndCtrlZUndoesTheRequests) {
  PtyShow s;
  start(&s, true, false, 0, 100, 40);
  settle(&s);
  auto count = [&](const char *seq) {
    size_t n = 0;
    for (size_t at = s.raw.find(seq); at != std::string::npos; at = s.raw.find(seq, at + 1)) n++;
    return n;
  };
  ASSERT_EQ(count("\x1b[10;1t"), 1u) << "full screen asked for a window too small";
  struct Step {
    const char *typed;
    size_t on, off;  // requests for full screen and windowed mode sent so far
  } steps[] = {{"\x1b\r", 1, 1}, {"\x1b\r", 2, 1}, {"\xc2\x8d", 2, 2}, {"\x8d", 3, 2}};
  for (const Step &st : steps) {
    SCOPED_TRACE(::testing::PrintToString(std::string(st.typed)));
    type(&s, st.typed);
    type(&s, "z");
    ASSERT_TRUE(wait_ack(&s, "key 122"));
    settle(&s);
    EXPECT_EQ(count("\x1b[10;1t"), st.on);
    EXPECT_EQ(count("\x1b[10;0t"), st.off);
    s.acks.clear();
  }
  EXPECT_EQ(count("\x1b[8;50;160t"), 1u);
  type(&s, "\x1a");
  ASSERT_TRUE(wait_stopped(&s));
  settle(&s);
  EXPECT_EQ(count("\x1b[10;0t"), 3u) << "windowed while stopped";
  EXPECT_EQ(count("\x1b[8;40;100t"), 1u) << "the user's size while stopped";
  kill(s.show, SIGCONT);
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  settle(&s);
  EXPECT_EQ(count("\x1b[10;1t"), 4u) << "full screen again";
  EXPECT_EQ(count("\x1b[8;50;160t"), 2u);
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(count("\x1b[10;0t"), 4u);
  EXPECT_EQ(s.acks.find("key 13"), std::string::npos) << "Alt+Enter read as Enter";
  cleanup(&s);
}

// A terminal without the alternate screen (GNU screen by default): the show draws over the
// user's page, which it leaves clean, so that what comes after (here the loader's message, held
// during the show) is on a clean page rather than below the picture. (This model still puts the
// cursor back where the main screen had it, as the alternate screen's request also says.)
TEST(PtyScreen, WithoutTheAlternateScreenTheShowLeavesACleanPage) {
  PtyShow s;
  main_screen_text = "user's text\r\n$ ";
  terminal_without_altscreen = true;
  start(&s, true, false, 0, 90, 52);
  terminal_without_altscreen = false;
  main_screen_text.clear();
  send(&s, std::string("p") + (char)1);
  ASSERT_TRUE(wait_ack(&s, "frame 1"));
  ASSERT_EQ(wait_screen(&s, pattern(1), 16), "");
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(term_screen_row(&s.term, 1), "  " + std::string(LOADER_MESSAGE));
  for (int y = 0; y < s.term.rows; y++) {
    if (y != 1) {
      EXPECT_EQ(term_screen_row(&s.term, y), "") << "row " << y;
    }
    for (int x = 0; x < s.term.cols; x += 7) {
      const VTermScreenCell c = term_screen_cell(&s.term, x, y);
      EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&c.bg))
          << "not the user's background at " << x << "," << y;
    }
  }
  cleanup(&s);
}

// The cell's shape, as the terminal gives it (the window size in pixels, or its answer to the
// question), decides the form: two equal columns a cell where cells are tall and 160 columns
// fit, one column a cell otherwise, with the hint in the title when the room is missing. The
// window asked for is the size the form needs.
TEST(PtyCells, TheFormFollowsTheCellShapeAndTheRoom) {
  const int AUTO = TM_CELLS_AUTO, WIDE = TM_CELLS_WIDE, NARROW = TM_CELLS_NARROW;
  struct Case {
    const char *name;
    int cols, rows, px_w, px_h;  // the pty; its cells in pixels (0 x 0: not said)
    const char *answer;          // typed when asked for the cell's size, or ""
    int form;                    // forced form, or AUTO
    int cell_cols;               // columns per cell on the screen
    int asked_cols;              // window width asked for
    const char *note;            // in the title, or "" for none
  } cases[] = {
      {"tall cells with room", 172, 54, 8, 17, "\x1b]11;rgb:ffff/fafa/f0f0\x1b\\\x1b[?62;22c", AUTO,
       2, 160, ""},
      {"tall cells without room", 120, 50, 7, 15, "", AUTO, 1, 160,
       "[terminal 120x50, needs 160x50]"},
      {"square cells", 172, 54, 8, 8, "", AUTO, 1, 80, ""},
      {"tall by the answer", 164, 50, 0, 0, "\x1b[6;18;9t\x1b[?62;22c", AUTO, 2, 160, ""},
      {"square by the answer", 164, 50, 0, 0, "\x1b[6;10;10t\x1b[?62;22c", AUTO, 1, 80, ""},
      {"no size in the answer", 164, 50, 0, 0, "\x1b[?62;22c", AUTO, 2, 160, ""},
      // VTE: no pixels in the window size, no answer to CSI 16 t; the text area in pixels and
      // in cells instead (or the window size's cells where the second is missing).
      {"tall by the text area", 164, 50, 0, 0, "\x1b[4;850;1312t\x1b[8;50;164t\x1b[?65;1;9c", AUTO,
       2, 160, ""},
      {"square by the text area", 164, 50, 0, 0, "\x1b[4;500;1640t\x1b[8;50;164t\x1b[?65;1;9c",
       AUTO, 1, 80, ""},
      {"text area without its cells", 164, 50, 0, 0, "\x1b[4;500;1640t\x1b[?65;1;9c", AUTO, 1, 80,
       ""},
      {"narrow forced", 172, 54, 8, 16, "", NARROW, 1, 80, ""},
      {"wide forced", 121, 50, 8, 8, "", WIDE, 2, 160, "[terminal 121x50, needs 160x50]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PtyShow s;
    s.cell_cols = c.cell_cols;
    s.answer = c.answer;
    child_cell_form = c.form;
    start(&s, true, false, "truecolor", c.cols, c.rows, c.px_w, c.px_h);
    child_cell_form = -1;
    send(&s, std::string("p") + (char)6);
    ASSERT_TRUE(wait_ack(&s, "frame 6")) << "acks: " << s.acks;
    EXPECT_EQ(wait_screen(&s, pattern(6), 24), "");
    for (const char *q : {"\x1b[16t", "\x1b[14t", "\x1b[18t"}) {
      const bool asked_cell = s.raw.find(q) != std::string::npos;
      EXPECT_EQ(asked_cell, c.px_w == 0)
          << "the cell's size asked only when the window does not say it";
    }
    // Full screen only where the window is smaller than the one asked for.
    EXPECT_EQ(s.raw.find("\x1b[10;1t") != std::string::npos, c.cols < c.asked_cols || c.rows < 50);
    // Where the terminal told its background, it is black for the show and put back after.
    const bool told = strstr(c.answer, "]11;") != nullptr;
    const size_t black = s.raw.find("\x1b]11;rgb:0000/0000/0000\x07");
    EXPECT_EQ(black != std::string::npos, told);
    const std::string asked = "\x1b[8;50;" + std::to_string(c.asked_cols) + "t";
    EXPECT_NE(s.raw.find(asked), std::string::npos) << "window asked for";
    if (c.note[0]) {
      EXPECT_NE(s.term.title.find(c.note), std::string::npos) << s.term.title;
    } else {
      EXPECT_EQ(s.term.title.find("[terminal"), std::string::npos) << s.term.title;
    }
    send(&s, "q");
    EXPECT_EQ(finish(&s), 0);
    EXPECT_EQ(s.term.altscreen, 0);
    EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
    if (told) {
      EXPECT_NE(s.raw.find("\x1b]11;rgb:ffff/fafa/f0f0\x07", black), std::string::npos)
          << "the background put back";
    }
    cleanup(&s);
  }
}

// A crash, a show that no longer listens and gets a second quit signal, or a message written to
// a pipe nobody reads any more: the process ends, and still the terminal is given back.
TEST(PtyEnd, CrashOrUnansweredSignalsStillGiveTheTerminalBack) {
  struct Case {
    const char *command;
    bool stdout_to_closed_pipe;
    int expect_status;
  } cases[] = {
      {"a", false, 128 + SIGABRT}, {"h", false, 128 + SIGTERM}, {"w", true, 128 + SIGPIPE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    PtyShow s;
    start(&s, true, c.stdout_to_closed_pipe, 0);
    if (c.stdout_to_closed_pipe) {
      close(s.out);
      s.out = -1;
    }
    send(&s, std::string("p") + (char)2);
    ASSERT_TRUE(wait_ack(&s, "frame 2"));
    send(&s, c.command);
    if (c.command[0] == 'h') {
      ASSERT_TRUE(wait_ack(&s, "hung"));
      // Signals sent close together merge into one: repeat until the show is gone.
      for (int i = 0; i < 50 && kill(s.show, SIGTERM) == 0 && proc_state(s.show) != 'Z'; i++)
        pump(&s, 100);
    }
    EXPECT_EQ(finish(&s), c.expect_status);
    EXPECT_EQ(s.term.altscreen, 0);
    EXPECT_EQ(s.term.cursor_visible, 1);
    EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
    cleanup(&s);
  }
}

// The terminal stops reading while frames keep coming (an emulator that cannot keep up, or one
// that is paused): the show goes on at its own pace, and frames that do not fit are skipped
// whole. Once the terminal reads again, it shows the show's current picture exactly.
TEST(PtyStall, FramesThatDoNotFitAreSkippedWhole) {
  PtyShow s;
  start(&s, true, false, 0);
  send(&s, "f");
  ASSERT_TRUE(wait_ack(&s, "animating"));
  // Long enough for the frames to fill everything the pty holds.
  nap_ms(1000);
  send(&s, "t");
  EXPECT_TRUE(wait_ack_unread(&s, "ticks ", 1.0)) << "the show is stuck in a write";
  send(&s, "f");
  ASSERT_TRUE(wait_ack_unread(&s, "still\n"));
  send(&s, std::string("p") + (char)7);
  ASSERT_TRUE(wait_ack_unread(&s, "frame 7\n"));
  EXPECT_EQ(wait_screen(&s, pattern(7), 16), "");
  EXPECT_EQ(frames_whole(s.raw), "");
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  EXPECT_EQ(s.term.altscreen, 0);
  cleanup(&s);
}

// SIGINT while nobody reads: the show ends soon, and what gives the terminal back is waiting
// for it, ahead of nothing that was left of the frames, once it reads again.
TEST(PtyStall, QuitSignalEndsTheShowAndTheMainScreenComesBackOnceRead) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    PtyShow s;
    start(&s, true, false, 0);
    send(&s, "f");
    ASSERT_TRUE(wait_ack(&s, "animating"));
    nap_ms(1000);
    kill(s.show, sig);
    double sent = now_s();
    bool ended = wait_ack_unread(&s, "bye\n", 2.0);
    int status = -1;
    while (ended && waitpid(s.pid, &status, WNOHANG) == 0 && now_s() - sent < 2.0) nap_ms(2);
    double took = now_s() - sent;
    EXPECT_TRUE(ended) << "the show did not end";
    EXPECT_LT(took, 2.0) << "the show ended only after " << took << " s";
    // The terminal reads again.
    settle(&s);
    EXPECT_EQ(s.term.altscreen, 0);
    EXPECT_EQ(s.term.cursor_visible, 1);
    EXPECT_TRUE(same_termios(pty_termios(&s), s.before));
    EXPECT_EQ(frames_whole(s.raw), "");
    EXPECT_NE(s.raw.find(LOADER_MESSAGE), std::string::npos) << "the held message was lost";
    cleanup(&s);
  }
}

// Key codes as the program reads them, for what a terminal sends.
TEST(PtyKeys, SequencesBecomeConsoleCodesAndNoiseIsDropped) {
  struct Case {
    const char *typed;
    const char *codes;  // the acks expected, in order
  } cases[] = {
      {"a", "key 97\n"},
      {"\r", "key 13\n"},
      {"\x1b[B", "key 224\nkey 80\n"},
      {"\x1b[1;5D", "key 224\nkey 75\n"},
      {"\x1bOC", "key 224\nkey 77\n"},
      {"\x1bOP", "key 0\nkey 59\n"},
      {"\x1b[15~", "key 0\nkey 63\n"},
      {"\x1b[24~", "key 224\nkey 134\n"},
      {"\x1b[3~", "key 224\nkey 83\n"},
      {"\x1b[200~pasted \x1b text\x1b[201~z", "key 122\n"},
      {"\x1b[<0;12;7M\x1b[<0;12;7mz", "key 122\n"},
      {"\x1b[M !!z", "key 122\n"},
      {"\x1b[Iz", "key 122\n"},
      {"\x1b[?12;5Rz", "key 122\n"},       // a cursor position report is not F3
      {"\x1b[3;5~", "key 224\nkey 83\n"},  // modifiers after the key's own number
      // Alt with a cursor or function key, as terminals that prefix Escape for Alt send it.
      {"\x1b\x1b[A", "key 224\nkey 72\n"},
      {"\x1b\x1bOQ", "key 0\nkey 60\n"},
      // Answers that come late (GNU screen passes on the outer terminal's answer to OSC 11).
      {"\x1b]11;rgb:ffff/ffff/ffff\x07z", "key 122\n"},
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\z", "key 122\n"},
      {"\x1bP>|XTerm(379)\x1b\\z", "key 122\n"},
      // Alt+Enter belongs to the window, not to the show.
      {"\x1b\rz", "key 122\n"},
      {"\xc2\x8dz", "key 122\n"},
  };
  PtyShow s;
  start(&s, false, true, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)));
    s.acks.clear();
    type(&s, c.typed);
    std::string want = c.codes;
    std::string last = want.substr(want.rfind("key "));
    last.pop_back();
    ASSERT_TRUE(wait_ack(&s, last)) << s.acks;
    EXPECT_EQ(s.acks, want);
  }
  // A paste whose end marker comes in two reads.
  s.acks.clear();
  type(&s, "\x1b[200~pasted\x1b[2");
  pump(&s, 50);
  type(&s, "01~z");
  ASSERT_TRUE(wait_ack(&s, "key 122")) << s.acks;
  EXPECT_EQ(s.acks, "key 122\n");
  // A lone Escape is 27 and ends the show.
  s.acks.clear();
  type(&s, "\x1b");
  ASSERT_TRUE(wait_ack(&s, "bye"));
  EXPECT_EQ(s.acks, "key 27\nbye\n");
  EXPECT_EQ(finish(&s), 0);
  cleanup(&s);
}

// A stop can come between any two instructions of a clock read; the clock never goes back.
TEST(PtyClock, NeverGoesBackAcrossStops) {
  PtyShow s;
  start(&s, false, true, 0);
  send(&s, "m");
  for (int i = 0; i < 40; i++) {
    kill(s.show, SIGTSTP);
    ASSERT_TRUE(wait_stopped(&s));
    pump(&s, 3);
    kill(s.show, SIGCONT);
    double end = now_s() + 5;
    while (proc_state(s.show) == 'T' && now_s() < end) pump(&s, 1);
    pump(&s, 3);
  }
  send(&s, "n");
  EXPECT_TRUE(wait_ack(&s, "back 0")) << "times the clock went back: " << s.acks;
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  cleanup(&s);
}

TEST(PtyClock, TimeStoppedIsLeftOut) {
  PtyShow s;
  start(&s, false, true, 0);
  auto ticks = [&](void) -> long {
    s.acks.clear();
    send(&s, "t");
    double end = now_s() + 5;
    while (s.acks.find('\n') == std::string::npos && now_s() < end) pump(&s, 10);
    size_t at = s.acks.find("ticks ");
    return at == std::string::npos ? -1 : atol(s.acks.c_str() + at + 6);
  };
  long t0 = ticks();
  ASSERT_GE(t0, 0);
  type(&s, "\x1a");
  ASSERT_TRUE(wait_stopped(&s));
  double stopped_at = now_s();
  while (now_s() - stopped_at < 1.0) pump(&s, 50);
  kill(s.show, SIGCONT);
  long t1 = ticks();
  ASSERT_GE(t1, 0);
  EXPECT_LT(t1 - t0, 700) << "a second stopped must not count";
  EXPECT_GE(t1 - t0, 0);
  send(&s, "q");
  EXPECT_EQ(finish(&s), 0);
  cleanup(&s);
}

// ---- The program itself on the pty ------------------------------------------------------------

// Starts the show in the pty and waits until it has taken the terminal over.
void start_program(PtyShow *s, bool leader_ignores_hup = false) {
  child_is_program = true;
  leader_ignores_sighup = leader_ignores_hup;
  start(s, true, false, 0);
  child_is_program = false;
  leader_ignores_sighup = false;
  double end = now_s() + 10;
  while (!s->term.altscreen && now_s() < end) pump(s, 20);
}

// The status the stand-in shell saw the show end with, once it has ended (-1 after seconds).
int program_status(PtyShow *s, double seconds) {
  if (!wait_ack_unread(s, "ended ", seconds)) return -1;
  wait_ack_unread(s, "\n", 1);
  size_t at = s->acks.find("ended ");
  return atoi(s->acks.c_str() + at + 6);
}

// What the terminal shows once it has read everything: the screen modes the show changes, as
// the emulator holds them (bracketed paste by what a paste sends, autowrap by what a long line
// does), and the pty's modes against those from before.
void expect_terminal_whole(PtyShow *s) {
  settle(s);
  EXPECT_EQ(s->term.altscreen, 0);
  EXPECT_EQ(s->term.cursor_visible, 1);
  EXPECT_TRUE(same_termios(pty_termios(s), s->before)) << "stty -g differs";
  char buf[64];
  while (vterm_output_read(s->term.vt, buf, sizeof buf) > 0) {}
  vterm_keyboard_start_paste(s->term.vt);
  EXPECT_EQ(vterm_output_read(s->term.vt, buf, sizeof buf), 0u) << "bracketed paste left on";
  const std::string row(s->term.cols + 3, 'w');
  const std::string line = "\x1b[H\x1b[2J" + row;
  term_screen_feed(&s->term, line.data(), line.size());
  EXPECT_EQ(term_screen_row(&s->term, 1), "www") << "autowrap left off";
}

// Fifty SIGINTs, 0 to 2 ms apart, as a few quick Ctrl-C presses arrive: to a terminal that
// reads, to one that lags behind (it takes a little every few milliseconds) and to one that
// does not read at all until the show has ended. Whenever they come, the terminal is given
// back once, whole, and the show ends with the status of one SIGINT.
TEST(PtyProgram, SigintBurstGivesTheTerminalBackOnceWhateverTheTerminalDoes) {
  enum { READS, LAGS, STALLED };
  for (int terminal : {READS, LAGS, LAGS, STALLED, STALLED}) {
    SCOPED_TRACE(terminal == READS ? "reads" : terminal == LAGS ? "lags" : "stalled");
    PtyShow s;
    start_program(&s);
    ASSERT_EQ(s.term.altscreen, 1) << "the show did not start";
    if (terminal != READS) nap_ms(1000);  // the frames fill what the pty holds
    unsigned seed = (unsigned)getpid() + (unsigned)terminal;
    char buf[256];
    for (int i = 0; i < 50 && kill(s.show, SIGINT) == 0; i++) {
      if (terminal == LAGS) {
        ssize_t r = read(s.master, buf, sizeof buf);
        if (r > 0) {
          term_screen_feed(&s.term, buf, (size_t)r);
          s.raw.append(buf, (size_t)r);
        }
      } else if (terminal == READS) {
        pump(&s, 0);
      }
      nap_ms((int)(rand_r(&seed) % 3));
    }
    EXPECT_EQ(program_status(&s, 5), 128 + SIGINT);
    expect_terminal_whole(&s);
    EXPECT_EQ(frames_whole(s.raw), "");
    cleanup(&s);
  }
}

// Every thread of the running show but the main one blocks the signals that the main thread
// takes for the terminal, so no handler ever runs beside a frame being written.
TEST(PtyProgram, EveryOtherThreadBlocksTheTerminalSignals) {
  PtyShow s;
  start_program(&s);
  ASSERT_EQ(s.term.altscreen, 1);
  const uint64_t want = (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)) |
                        (1ull << (SIGTERM - 1)) | (1ull << (SIGTSTP - 1)) |
                        (1ull << (SIGWINCH - 1));
  // The terminal is taken before the soundtrack starts: its thread may come a moment later.
  const std::string list = "for t in /proc/" + std::to_string(s.show) +
                           "/task/*; do echo \"${t##*/} " +
                           "$(sed -n 's/^SigBlk:\\s*//p' $t/status)\"; done";
  std::string tasks = run(list);
  // The thread is started with the signals blocked and the main thread unblocks them right
  // after, so a reading taken in between is read again until the main thread's mask settles.
  const std::string main_line = "\n" + std::to_string(s.show) + " ";
  auto main_blocks = [&](const std::string &t) {
    const std::string lines = "\n" + t;
    const size_t at = lines.find(main_line);
    return at == std::string::npos ||
           (strtoull(lines.c_str() + at + main_line.size(), nullptr, 16) & want) != 0;
  };
  for (double end = now_s() + 5;
       (std::count(tasks.begin(), tasks.end(), '\n') < 2 || main_blocks(tasks)) && now_s() < end;
       tasks = run(list))
    pump(&s, 20);
  int others = 0;
  for (size_t at = 0; at < tasks.size();) {
    size_t end = tasks.find('\n', at);
    if (end == std::string::npos) end = tasks.size();
    const std::string line = tasks.substr(at, end - at);
    at = end + 1;
    long tid = atol(line.c_str());
    if (tid <= 0) continue;
    const uint64_t blocked = strtoull(line.c_str() + line.find(' ') + 1, nullptr, 16);
    if (tid == s.show) {
      EXPECT_EQ(blocked & want, 0u) << "the main thread blocks them between frames";
      continue;
    }
    others++;
    EXPECT_EQ(blocked & want, want) << "thread " << line;
  }
  EXPECT_GE(others, 1) << "no sound thread: " << tasks;
  type(&s, "\x1b");
  EXPECT_EQ(program_status(&s, 5), 0);
  cleanup(&s);
}

// The terminal closes under a session leader that ignores SIGHUP, so no signal reaches the
// show: its reads and writes failing are enough to end it, as SIGHUP would, within a second.
TEST(PtyProgram, TerminalClosedUnderALeaderIgnoringSighupEndsTheShow) {
  PtyShow s;
  start_program(&s, true);
  ASSERT_EQ(s.term.altscreen, 1);
  close(s.master);
  s.master = -1;
  const double closed = now_s();
  const int status = program_status(&s, 5);
  const double took = now_s() - closed;
  EXPECT_EQ(status, 128 + SIGHUP);
  EXPECT_LT(took, 1.0) << "the show went on " << took << " s after its terminal";
  printf("ended %.3f s after the terminal closed\n", took);
  cleanup(&s);
}

}  // namespace
