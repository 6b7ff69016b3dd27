// bench_term_pty.cpp -- frames through a pseudo-terminal read by libvterm: frames per second and
// bytes per frame as a terminal receives them, both colour modes, changed cells only or not.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <thread>

#include "bench/bench_term_frames.h"
#include "textmode/internal/tm_ansi_local.h"

static double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Loops because write may take part of the buffer: if 4096 of 5000 bytes go, p moves on and 904
// remain. An interrupted call is retried; any other error, or a zero return, gives false.
static bool write_all(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// Args: scene, colour mode (16 or 24), changed cells only (0 or 1).
static void BM_TermPty(benchmark::State &state) {
  const BenchFrames &frames = bench_scene((int)state.range(0));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) || unlockpt(master)) {
    state.SkipWithError("no pty");
    return;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  struct termios t;
  tcgetattr(slave, &t);
  // Raw mode stops the line discipline from rewriting output, such as newline to CR LF, which
  // would make the bytes read differ from the bytes sent.
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  struct winsize ws = {BENCH_ROWS, BENCH_COLS, 0, 0};
  ioctl(master, TIOCSWINSZ, &ws);

  VTerm *vt = vterm_new(BENCH_ROWS, BENCH_COLS);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

  std::atomic<uint64_t> got(0);
  std::atomic<bool> stop(false);
  // The reader must run before the first frame: the pty holds a limited amount, and write blocks
  // once it is full.
  std::thread reader([&] {
    char buf[65536];
    while (!stop.load()) {
      struct pollfd pfd = {master, POLLIN, 0};
      // The 10 ms limit lets the loop notice stop even when no output arrives.
      if (poll(&pfd, 1, 10) <= 0) continue;
      ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) continue;
      vterm_input_write(vt, buf, (size_t)r);
      // Added after parsing, so once got reaches sent the terminal has processed each complete
      // frame.
      got.fetch_add((uint64_t)r);
    }
  });

  TmAnsi enc;
  tm_ansi_init(&enc, (int)state.range(1));
  enc.changed_only = (int)state.range(2);
  uint64_t sent = 0, count = 0;
  size_t f = 0;
  double t0 = now_s();
  for (auto _ : state) {
    const char *out;
    size_t n;
    tm_ansi_frame(&enc, frames[f].data(), BENCH_COLS, BENCH_ROWS, &out, &n);
    if (!write_all(slave, out, n)) {
      state.SkipWithError("write failed");
      break;
    }
    sent += n;
    count++;
    f = (f + 1) % frames.size();
  }
  // The terminal has shown a frame only once it has read and parsed it.
  while (got.load() < sent) {
    struct timespec ts = {0, 100000};
    nanosleep(&ts, 0);
  }
  // Taken after the wait, so fps includes the reader's backlog.
  double seconds = now_s() - t0;
  // The reader uses vt and master, so it is stopped and joined before either is released.
  stop.store(true);
  reader.join();
  tm_ansi_free(&enc);
  vterm_free(vt);
  close(slave);
  close(master);
  state.counters["bytes_per_frame"] = count ? (double)sent / (double)count : 0;
  state.counters["fps"] = seconds > 0 ? (double)count / seconds : 0;
  state.SetLabel(BENCH_SCENE_NAMES[state.range(0)]);
}
// Wall time, because the benchmark thread's processor time misses the reader's work and blocked
// writes.
BENCHMARK(BM_TermPty)
    ->ArgNames({"scene", "colours", "changed_only"})
    ->ArgsProduct({{0, 2}, {16, 24}, {0, 1}})
    ->UseRealTime();
