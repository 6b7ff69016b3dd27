// test_sound_realtime.cpp -- the silent device: falling back to it, keeping time with the clock,
// freeing while it plays, and no racing after the process was stopped
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "demo/music.h"
#include "sound/snd.h"
#include "tests/test_sound_fixtures.h"

namespace {

typedef std::chrono::steady_clock Clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// SDL is pointed at a driver that does not exist, as on a machine without a sound card: the
// layer must end up on the silent device, with nothing written to standard error.
void use_fallback(void) {
  if (snd_output() != SND_OUTPUT_NONE) {
    ASSERT_EQ(snd_output(), SND_OUTPUT_SILENT);
    return;
  }
  setenv("SDL_AUDIODRIVER", "qm-no-such-driver", 1);
  snd_select_output(SND_OUTPUT_AUTO);
  char name[] = "/tmp/test_sound_stderr_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  int ok = snd_init(44100);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  off_t written = lseek(fd, 0, SEEK_END);
  close(fd);
  unlink(name);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(snd_output(), SND_OUTPUT_SILENT);
  EXPECT_EQ(written, 0);
}

std::string write_temp(const XmModule &m, const char *tag) {
  std::string path = std::string("test_sound_rt_") + tag + "_" + std::to_string(getpid()) + ".xm";
  EXPECT_TRUE(xm_write_file(m, path.c_str()));
  return path;
}

struct Arrival {
  SyncEvent ev;
  double wall_ms;
};

}  // namespace

TEST(SoundRealtime, FallsBackToTheSilentDeviceQuietly) { use_fallback(); }

// A few seconds of a fixture through on_zxx and the queue, drained every millisecond as a frame
// loop would: the same events as offline, and each arrives when the clock says its row starts.
// The path fixture, and a one-row pattern loop whose passes only the clock tells apart.
TEST(SoundRealtime, SilentPlaybackKeepsTimeWithTheClock) {
  use_fallback();
  struct Case {
    const char *name;
    XmModule m;
    double span;
  } cases[] = {{"path", fixture_path(), 4000.0}, {"one-row loop", fixture_one_row_loop(), 2000.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_temp(c.m, "rt");
    // The events of the span less 100 ms are awaited: on a machine busy elsewhere the song,
    // which never races to catch up, may hear the last of them a little after the span.
    std::vector<RefEvent> want = reference_events(c.m, c.span - 100.0);
    SyncEvent ev;
    while (sync_pop(&ev)) {}
    // The song starts inside snd_play; under load the caller may lose the processor on
    // either side of it, so the start is bracketed by the clock read before and after.
    SndSong *song = snd_load(path.c_str());
    remove(path.c_str());
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(snd_set_zxx_callback(song, on_zxx), 1);
    Clock::time_point before = Clock::now();
    ASSERT_EQ(snd_play(song), 1);
    Clock::time_point t0 = Clock::now();
    double start_span = std::chrono::duration<double, std::milli>(t0 - before).count();
    std::vector<Arrival> got;
    while (ms_since(t0) < c.span || (got.size() < want.size() && ms_since(t0) < c.span + 3000.0)) {
      while (sync_pop(&ev)) got.push_back(Arrival{ev, ms_since(t0)});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    snd_free(song);

    ASSERT_GE(got.size(), want.size());
    std::vector<double> lateness;
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(got[i].ev.param, want[i].param);
      EXPECT_EQ(got[i].ev.order, want[i].order);
      EXPECT_EQ(got[i].ev.pattern, want[i].pattern);
      EXPECT_EQ(got[i].ev.row, want[i].row);
      EXPECT_NEAR(got[i].ev.time, want[i].ms, 1.0);
      // Against the clock: never ahead of the earliest possible start by more than a
      // render block, and behind the latest one only when a thread was kept waiting.
      double late = got[i].wall_ms - want[i].ms;
      EXPECT_GT(late + start_span, -3.0);
      lateness.push_back(late);
    }
    std::sort(lateness.begin(), lateness.end());
    double median = lateness[lateness.size() / 2];
    EXPECT_LT(median, 10.0);
    printf(
        "%s: %zu events, arrival behind the clock: median %.2f ms, worst %.2f ms (start within "
        "%.2f ms)\n",
        c.name, want.size(), median, lateness.back(), start_span);
  }
}

// Freeing a song that reports on every row, at random moments, many times: once snd_free has
// returned, its callback never runs again.
static std::atomic<int> callbacks, late_callbacks;
static std::atomic<SndSong *> freed_song;
static void counting_callback(SndSong *song, uint8_t param) {
  (void)param;
  callbacks++;
  if (freed_song.load() == song) late_callbacks++;
}

TEST(SoundRealtime, FreeDuringPlaybackStopsCallbacks) {
  use_fallback();
  XmModule m = fixture_one_row();
  m.speed = 1;
  m.bpm = 255;  // a row every 9.8 ms
  std::vector<uint8_t> b = xm_bytes(m);
  uint32_t state = 99;
  for (int i = 0; i < 60; i++) {
    SndSong *s = snd_load_memory(b.data(), b.size());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(snd_set_zxx_callback(s, counting_callback), 1);
    ASSERT_EQ(snd_play(s), 1);
    state = state * 1664525u + 1013904223u;
    std::this_thread::sleep_for(std::chrono::microseconds((state >> 8) % 30000));
    snd_free(s);
    freed_song.store(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    freed_song.store(nullptr);
  }
  EXPECT_GT(callbacks.load(), 10);
  EXPECT_EQ(late_callbacks.load(), 0);
}

// The process is stopped for 1.5 s (as by Ctrl-Z) while the song plays: afterwards the song goes
// on from where it was, it does not race through the gap.
TEST(SoundRealtime, StoppedProcessDoesNotCatchUp) {
  use_fallback();
  std::string path = write_temp(fixture_path(), "stop");
  ASSERT_EQ(music_start(path.c_str()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Clock::time_point t0 = Clock::now();
  int song0 = snd_time_ms(music_song);
  pid_t parent = getpid();
  // The child says how long the process was really stopped: on a busy machine the child
  // itself may wake late, and the stop lasts until its SIGCONT, not its 1.5 s sleep.
  int stopped_pipe[2];
  ASSERT_EQ(pipe(stopped_pipe), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(stopped_pipe[0]);
    usleep(100000);
    Clock::time_point stop = Clock::now();
    kill(parent, SIGSTOP);
    usleep(1500000);
    kill(parent, SIGCONT);
    double stopped_ms = ms_since(stop);
    ssize_t n = write(stopped_pipe[1], &stopped_ms, sizeof stopped_ms);
    _exit(n == (ssize_t)sizeof stopped_ms ? 0 : 1);
  }
  close(stopped_pipe[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {}
  double stopped = 0;
  ASSERT_EQ(read(stopped_pipe[0], &stopped, sizeof stopped), (ssize_t)sizeof stopped);
  close(stopped_pipe[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double wall = ms_since(t0);
  int song = snd_time_ms(music_song) - song0;
  music_stop();
  remove(path.c_str());
  printf("wall %.0f ms, stopped %.0f ms, song %d ms\n", wall, stopped, song);
  EXPECT_GE(stopped, 1500.0);
  EXPECT_GT(wall, 1800.0);
  EXPECT_NEAR(song, wall - stopped, 250.0);
}
