// bench_term_pace.cpp -- the whole show on a pseudo-terminal, as a terminal sees it: frames a
// second, bytes a second and the show's share of a processor while the terminal reads
// everything as fast as it comes; then the terminal stops reading, and the time from SIGINT
// to the show's end, and whether the main screen comes back once the terminal reads again.
//
// Arg: QM_FPS for the show (0: frames back to back). QM_BENCH_SHOW names another build of the
// show to measure (one before a change, say); it runs from this build folder, beside data/.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Processor seconds (user + system, every thread) the process has used so far.
double cpu_s(pid_t pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char *p = strrchr(buf, ')');
  if (!p) return 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  unsigned long utime = 0, stime = 0;
  int field = 2;
  for (const char *q = p + 1; *q; q++) {
    if (*q != ' ') continue;
    field++;
    if (field == 14) utime = strtoul(q + 1, 0, 10);
    if (field == 15) {
      stime = strtoul(q + 1, 0, 10);
      break;
    }
  }
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// What the terminal received, counted: bytes, frames (each starts synchronized output) and
// whether the last screen switch went to the alternate screen.
struct Stream {
  uint64_t bytes = 0;
  uint64_t frames = 0;
  int alt = 0;
  std::string tail;  // the last bytes, for sequences split between reads

  void take(const char *b, size_t n) {
    bytes += n;
    std::string s = tail + std::string(b, n);
    static const char FRAME[] = "\x1b[?2026h", ALT_ON[] = "\x1b[?1049h", ALT_OFF[] = "\x1b[?1049l";
    for (size_t at = s.find(FRAME); at != std::string::npos; at = s.find(FRAME, at + 1))
      if (at + sizeof FRAME - 1 > tail.size()) frames++;
    size_t on = s.rfind(ALT_ON), off = s.rfind(ALT_OFF);
    if (on != std::string::npos || off != std::string::npos)
      alt = off == std::string::npos || (on != std::string::npos && on > off);
    tail = s.size() > 16 ? s.substr(s.size() - 16) : s;
  }
};

// Reads whatever the pty has for up to wait_ms.
bool drain(int master, Stream *st, int wait_ms) {
  struct pollfd pfd = {master, POLLIN, 0};
  if (poll(&pfd, 1, wait_ms) <= 0) return false;
  char buf[65536];
  ssize_t r = read(master, buf, sizeof buf);
  if (r <= 0) return false;
  st->take(buf, (size_t)r);
  return true;
}

void BM_ShowOnPty(benchmark::State &state) {
  const char *show = getenv("QM_BENCH_SHOW");
  std::string program = show && *show ? show : QM_SHOW_PROGRAM;
  const std::string fps = std::to_string(state.range(0));
  const double warm_s = 2.0, measure_s = 5.0, stall_s = 1.5;
  for (auto _ : state) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) {
      state.SkipWithError("no pty");
      return;
    }
    std::string slave = ptsname(master);
    struct winsize ws = {50, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &ws);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(3);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int i = 3; i < 1024; i++) close(i);
      setenv("QM_SOUND", "silent", 1);
      setenv("QM_FPS", fps.c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      execl(program.c_str(), program.c_str(), (char *)0);
      _exit(127);
    }
    Stream st;
    double t_start = now_s();
    while (now_s() - t_start < warm_s) drain(master, &st, 10);
    uint64_t bytes0 = st.bytes, frames0 = st.frames;
    double cpu0 = cpu_s(pid), t0 = now_s();
    while (now_s() - t0 < measure_s) drain(master, &st, 10);
    double seconds = now_s() - t0, cpu = cpu_s(pid) - cpu0;
    uint64_t bytes = st.bytes - bytes0, frames = st.frames - frames0;

    // The terminal stops reading; once the show has filled what the pty holds, SIGINT.
    double stall_at = now_s();
    while (now_s() - stall_at < stall_s) {
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, 0);
    }
    kill(pid, SIGINT);
    double sent = now_s(), ended = 0;
    int status = 0;
    while (now_s() - sent < 10) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = now_s();
        break;
      }
      struct timespec ts = {0, 2 * 1000 * 1000};
      nanosleep(&ts, 0);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    // Reading again: what the terminal now receives decides the screen it ends on.
    while (drain(master, &st, 200)) {}
    close(master);

    state.counters["fps"] = frames / seconds;
    state.counters["MB_per_s"] = bytes / seconds / 1e6;
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["end_ms_stalled"] = ended ? 1000.0 * (ended - sent) : 10000.0;
    state.counters["main_screen_back"] = st.alt ? 0 : 1;
  }
}
BENCHMARK(BM_ShowOnPty)
    ->ArgName("fps")
    ->Arg(60)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
