// test_sound_device.cpp -- the SDL device, on ALSA's "null" output so that no sound card is needed:
// playing, freeing, and giving way to the silent device when the card goes
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sound/snd.h"
#include "sound/snd_local.h"
#include "tests/test_sound_fixtures.h"

static std::atomic<int> device_callbacks, late_callbacks;
static std::atomic<SndSong *> freed_song;
static void device_callback(SndSong *song, uint8_t param) {
  (void)param;
  device_callbacks++;
  if (freed_song.load() == song) late_callbacks++;
}

// ALSA's null output takes whatever it is given at once, so SDL pulls as fast as the layer
// renders: rows go by quickly, callbacks come from SDL's thread, and freeing must still stop
// them at once.
TEST(SoundDevice, SdlDevicePlaysReportsAndFreesQuietly) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("AUDIODEV", "null", 1);
  char name[] = "/tmp/test_sound_device_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  int ok = snd_init(44100);
  int output = snd_output();
  std::vector<uint8_t> b = xm_bytes(fixture_path());
  int rounds = 0;
  if (ok && output == SND_OUTPUT_AUTO) {
    for (; rounds < 20; rounds++) {
      SndSong *s = snd_load_memory(b.data(), b.size());
      ASSERT_NE(s, nullptr);
      snd_set_zxx_callback(s, device_callback);
      ASSERT_EQ(snd_play(s), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + rounds % 7));
      snd_free(s);
      freed_song.store(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      freed_song.store(nullptr);
    }
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  off_t written = lseek(fd, 0, SEEK_END);
  close(fd);
  unlink(name);
  ASSERT_EQ(ok, 1);
  if (output != SND_OUTPUT_AUTO) GTEST_SKIP() << "SDL cannot open ALSA's null output here";
  EXPECT_EQ(written, 0);
  EXPECT_GT(device_callbacks.load(), 0);
  EXPECT_EQ(late_callbacks.load(), 0);
}

// Every report with its song time, as the device's thread delivers it (the card's, then the
// silent device's): kept whole however late the test's own thread comes to read them.
static const int REPORTS_MAX = 8192;
static int report_times[REPORTS_MAX];
static std::atomic<int> report_count;
static void record_report(SndSong *song, uint8_t param) {
  (void)param;
  const int i = report_count.fetch_add(1);
  if (i < REPORTS_MAX) report_times[i] = snd_time_ms(song);
}

// The card goes away mid-song (SDL reports it removed) or stops pulling (a driver or server
// that hangs): within a little more than the stall time the layer is on the silent device, the
// song goes on from where it was (it neither restarts nor races), and its Zxx reports keep
// coming in real time. Once given up, a card stays given up: each fault needs a process of
// its own, as ctest runs every case. On a busy machine the process may wait for a processor:
// the card's first pull may come late, and time in which the silent device's thread did not
// run is left out of the song (it resumes where it was rather than racing), so the song may
// fall behind the wall clock by what this thread, too, was kept from running.
static void expect_silent_device_takes_over(const char *name, int fault) {
  typedef std::chrono::steady_clock Clock;
  auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("AUDIODEV", "null", 1);
  if (snd_output() == SND_OUTPUT_NONE) {
    fflush(stderr);
    int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    snd_init(44100);
    dup2(saved, 2);
    close(saved);
    close(quiet);
  }
  if (snd_output() != SND_OUTPUT_AUTO)
    GTEST_SKIP() << "needs SDL on ALSA's null output, in a process of its own (as ctest runs it)";
  SCOPED_TRACE(name);

  XmModule m = fixture_one_row();
  m.speed = 1;
  m.bpm = 255;  // a report every 9.8 ms of song
  std::vector<uint8_t> b = xm_bytes(m);
  SndSong *song = snd_load_memory(b.data(), b.size());
  ASSERT_NE(song, nullptr);
  ASSERT_EQ(snd_set_zxx_callback(song, record_report), 1);
  ASSERT_EQ(snd_play(song), 1);
  // A few reports from the card first, however long its first pulls take to come.
  for (Clock::time_point t0 = Clock::now(); report_count.load() < 5 && ms_since(t0) < 5000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(report_count.load(), 5) << "the card reported nothing";

  snd_test_set_fault(fault);
  Clock::time_point faulted = Clock::now();
  while (snd_output() != SND_OUTPUT_SILENT && ms_since(faulted) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double switched = ms_since(faulted);
  snd_test_set_fault(SND_FAULT_NONE);  // a stalled pull may return now; it must change nothing
  ASSERT_EQ(snd_output(), SND_OUTPUT_SILENT) << "still on the card after " << switched << " ms";
  EXPECT_LT(switched, SND_CARD_STALL_MS + 1000.0);

  // From here on the song is heard in real time: a second of wall clock, a second of song,
  // less what the process was kept from running (this thread's naps that overran by more
  // than a silent device's slack).
  // The card, on ALSA's null output, may have raced through thousands of rows: counted
  // afresh from here.
  report_count.store(0);
  int at_switch = snd_time_ms(song);
  Clock::time_point t1 = Clock::now(), last = t1;
  double starved = 0;
  while (ms_since(t1) < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double nap = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
    last = Clock::now();
    if (nap > 20) starved += nap - 1;
  }
  double wall = ms_since(t1);
  int song_ms = snd_time_ms(song) - at_switch;
  snd_free(song);
  const int total = report_count.load() < REPORTS_MAX ? report_count.load() : REPORTS_MAX;
  std::vector<int> after(report_times, report_times + total);
  printf("%s: silent after %.0f ms; %d ms of song in %.0f ms (%.0f ms starved), %zu reports\n",
         name, switched, song_ms, wall, starved, after.size());
  EXPECT_GT(at_switch, 0) << "the song started again";
  EXPECT_LE(song_ms, wall + 250.0) << "the song raced";
  EXPECT_GE(song_ms, wall - 250.0 - starved) << "the song fell behind";
  // One report a row, every row of the song that was heard.
  ASSERT_GE(after.size(), 20u) << "the reports stopped";
  EXPECT_NEAR((double)after.size(), song_ms / (60000.0 / 255 / 24), 5.0);
  for (size_t i = 1; i < after.size(); i++) EXPECT_GT(after[i], after[i - 1]) << i;
  EXPECT_GE(after.front(), at_switch - 100);
}

TEST(SoundDevice, RemovedCardGivesWayToTheSilentDevice) {
  expect_silent_device_takes_over("removed", SND_FAULT_REMOVED);
}

TEST(SoundDevice, StalledCardGivesWayToTheSilentDevice) {
  expect_silent_device_takes_over("stalled", SND_FAULT_STALL);
}
