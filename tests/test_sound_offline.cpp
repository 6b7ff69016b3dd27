// test_sound_offline.cpp -- the sound layer and the soundtrack rendered offline: row path, event
// times, the sound with and without Z, the loop at the end, music_start and music_stop
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo/music.h"
#include "sound/snd.h"
#include "sound/snd_local.h"
#include "tests/test_sound_fixtures.h"

namespace {

const int RATE = 44100;

void use_offline(void) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  ASSERT_EQ(snd_init(RATE), 1);
  ASSERT_EQ(snd_output(), SND_OUTPUT_OFFLINE);
}

std::string write_temp(const XmModule &m, const char *tag) {
  std::string path = std::string("test_sound_") + tag + "_" + std::to_string(getpid()) + ".xm";
  std::string error;
  EXPECT_TRUE(xm_write_file(m, path.c_str(), &error)) << error;
  return path;
}

// Renders up to ms of the playing song in blocks of `block` frames, draining the queue after
// each block as a frame loop would.
std::vector<SyncEvent> render_events(double ms, int block) {
  std::vector<SyncEvent> got;
  std::vector<int16_t> pcm(2 * block);
  while (snd_rendered_frames() < (int64_t)(ms * RATE / 1000)) {
    EXPECT_EQ(snd_render(pcm.data(), block), block);
    SyncEvent ev;
    while (sync_pop(&ev)) got.push_back(ev);
  }
  return got;
}

// Compares what arrived with the independent walk over the rendered span; returns the largest
// time error in ms.
double expect_same_events(const std::vector<SyncEvent> &got, const XmModule &m, double ms) {
  std::vector<RefEvent> want = reference_events(m, ms - 2.0);
  size_t n = 0;
  while (n < got.size() && got[n].time < ms - 2.0) n++;
  EXPECT_EQ(n, want.size());
  double worst = 0.0;
  for (size_t i = 0; i < n && i < want.size(); i++) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(got[i].param, want[i].param);
    EXPECT_EQ(got[i].order, want[i].order);
    EXPECT_EQ(got[i].pattern, want[i].pattern);
    EXPECT_EQ(got[i].row, want[i].row);
    EXPECT_NEAR(got[i].time, want[i].ms, 1.0);
    worst = fmax(worst, fabs(got[i].time - want[i].ms));
  }
  return worst;
}

// The module straight through libopenmpt, Z cells and all.
std::vector<int16_t> raw_render(const std::vector<uint8_t> &bytes, int frames) {
  std::vector<int16_t> pcm(2 * (size_t)frames);
  openmpt_module *mod = openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
      nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(mod, nullptr);
  if (!mod) return pcm;
  openmpt_module_ctl_set_integer(mod, "dither", 0);
  openmpt_module_read_interleaved_stereo(mod, RATE, (size_t)frames, pcm.data());
  openmpt_module_destroy(mod);
  return pcm;
}

}  // namespace

// The whole path fixture twice over (the second time from the restart position), drained in
// blocks of several sizes.
TEST(SoundOffline, EventsFollowTheSongPathAndItsTiming) {
  use_offline();
  XmModule m = fixture_path();
  std::string path = write_temp(m, "path");
  const int blocks[] = {1764, 441, 17};
  for (int block : blocks) {
    SCOPED_TRACE("block " + std::to_string(block));
    ASSERT_EQ(music_start(path.c_str()), 1);
    double until = 16000.0;
    std::vector<SyncEvent> got = render_events(until, block);
    double worst = expect_same_events(got, m, until);
    printf("block %d: %zu events, worst time error %.3f ms\n", block, got.size(), worst);
    // The loop at the end went round at least twice.
    int closing = 0;
    for (const SyncEvent &ev : got) closing += ev.param == 0x21;
    EXPECT_GE(closing, 3);
  }
  music_stop();
  remove(path.c_str());
}

TEST(SoundOffline, OneRowSongReportsEveryReplay) {
  use_offline();
  XmModule m = fixture_one_row();
  std::string path = write_temp(m, "one");
  ASSERT_EQ(music_start(path.c_str()), 1);
  std::vector<SyncEvent> got = render_events(2000.0, 512);
  // 2 ticks at 105 BPM: 47.6 ms a row.
  EXPECT_GE(got.size(), 41u);
  expect_same_events(got, m, 2000.0);
  music_stop();
  remove(path.c_str());
}

// A one-row pattern loop enters its row again and again at the same position; every pass
// reports, at its own start, and the rows after it keep their times.
TEST(SoundOffline, OneRowPatternLoopReportsEveryPass) {
  use_offline();
  XmModule m = fixture_one_row_loop();
  std::string path = write_temp(m, "loop");
  ASSERT_EQ(music_start(path.c_str()), 1);
  remove(path.c_str());
  const double until = 3000.0;
  std::vector<SyncEvent> got = render_events(until, 700);
  expect_same_events(got, m, until);
  // The loop was gone through at least twice (the song loops), four passes each time.
  int passes = 0;
  for (const SyncEvent &ev : got) passes += ev.param == 0x41;
  EXPECT_GE(passes, 8);
  music_stop();
}

// A row entered again without a change of position is found by its length alone, so that length
// must be the one libopenmpt plays. At 130 BPM a tick is not a whole number of frames; measured
// frame by frame on a two-row copy of the song, the row's true length gives every replay's start.
TEST(SoundOffline, RowEnteredAgainKeepsItsTimeAtAnyTempo) {
  use_offline();
  XmModule m = fixture_one_row();
  m.speed = 1;
  m.bpm = 130;
  XmModule two = m;
  two.patterns[0].rows = 2;
  two.patterns[0].cells.resize(2 * (size_t)two.channels);
  std::vector<uint8_t> tb = xm_bytes(two);
  openmpt_module *mod = openmpt_module_create_from_memory2(
      tb.data(), tb.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr,
      nullptr, nullptr, nullptr);
  ASSERT_NE(mod, nullptr);
  int16_t frame[2];
  int row_frames = 0;
  while (row_frames < RATE && openmpt_module_get_current_row(mod) < 1) {
    openmpt_module_read_interleaved_stereo(mod, RATE, 1, frame);
    row_frames++;
  }
  openmpt_module_destroy(mod);
  row_frames--;  // the frame read last is the second row's first
  ASSERT_GT(row_frames, 800);

  std::string path = write_temp(m, "tempo");
  int started = music_start(path.c_str());
  remove(path.c_str());  // read whole by the load
  ASSERT_EQ(started, 1);
  std::vector<SyncEvent> got = render_events(20000.0, 1000);
  size_t rows = (size_t)(20000.0 * RATE / 1000 / row_frames);
  ASSERT_GE(got.size(), rows - 1);
  for (size_t k = 0; k < rows - 1; k++) {
    SCOPED_TRACE("replay " + std::to_string(k));
    ASSERT_NEAR(got[k].time, k * (double)row_frames * 1000.0 / RATE, 1.0);
  }
  music_stop();
}

// The layer blanks the Z cells itself, so whatever the header claims about the tracker, the Z
// commands add nothing to the sound.
TEST(SoundOffline, ZCellsDoNotChangeTheSound) {
  use_offline();
  const char *trackers[] = {"FastTracker v2.00   ", "OpenMPT 1.31        ", "MilkyTracker        "};
  for (const char *tracker : trackers) {
    SCOPED_TRACE(tracker);
    XmModule m = fixture_path();
    m.tracker = tracker;
    std::vector<uint8_t> with = xm_bytes(m), plain = xm_bytes(without_z(m));
    ASSERT_NE(with, plain);
    std::vector<int16_t> a(2 * RATE * 3), b(a.size());
    SndSong *s = snd_load_memory(with.data(), with.size());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(snd_play(s), 1);
    ASSERT_EQ(snd_render(a.data(), RATE * 3), RATE * 3);
    snd_free(s);
    s = snd_load_memory(plain.data(), plain.size());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(snd_play(s), 1);
    ASSERT_EQ(snd_render(b.data(), RATE * 3), RATE * 3);
    snd_free(s);
    long loud = 0;
    for (int16_t v : a) loud += v != 0;
    EXPECT_GT(loud, RATE);  // the fixture is not silence
    EXPECT_TRUE(a == b);
    if (strncmp(tracker, "Milky", 5) == 0) {
      // Handed over as it stands, this header makes libopenmpt play Zxx as a filter.
      std::vector<int16_t> raw = raw_render(with, RATE * 3);
      EXPECT_FALSE(raw == b);
    }
  }
}

// Rendered unheard, the song reports the same rows at the same times, with silence for sound;
// heard again, it sounds as before.
TEST(SoundOffline, UnheardRenderingKeepsEveryRowAndItsTime) {
  use_offline();
  XmModule m = fixture_path();
  std::string path = write_temp(m, "unheard");
  const double until = 16000.0;
  const int block = 441;
  auto play = [&](int unheard, std::vector<int16_t> *first_second) {
    snd_render_unheard(unheard);
    EXPECT_EQ(music_start(path.c_str()), 1);
    first_second->assign(2 * RATE, 0);
    EXPECT_EQ(snd_render(first_second->data(), RATE), RATE);
    std::vector<SyncEvent> got = render_events(until, block);
    music_stop();
    return got;
  };
  std::vector<int16_t> heard, unheard, heard_again;
  const std::vector<SyncEvent> want = play(0, &heard);
  const std::vector<SyncEvent> got = play(1, &unheard);
  const std::vector<SyncEvent> again = play(0, &heard_again);
  snd_render_unheard(0);
  remove(path.c_str());
  ASSERT_GT(want.size(), 20u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(got[i].param, want[i].param);
    EXPECT_EQ(got[i].time, want[i].time);
    EXPECT_EQ(got[i].order, want[i].order);
    EXPECT_EQ(got[i].pattern, want[i].pattern);
    EXPECT_EQ(got[i].row, want[i].row);
  }
  long loud = 0;
  for (int16_t v : heard) loud += v != 0;
  EXPECT_GT(loud, RATE / 2);  // the fixture is not silence
  EXPECT_TRUE(unheard == std::vector<int16_t>(2 * RATE, 0));
  EXPECT_TRUE(heard_again == heard);
}

// Inside the callback the position queries answer for the reporting row; outside they follow
// what has been rendered.
static std::vector<SyncEvent> direct_events;
static void direct_callback(SndSong *song, uint8_t param) {
  direct_events.push_back(
      SyncEvent{param, snd_time_ms(song), snd_order(song), snd_pattern(song), snd_row(song)});
}

TEST(SoundOffline, CallbackRunsInsideRenderAndSeesItsRow) {
  use_offline();
  std::vector<uint8_t> b = xm_bytes(fixture_path());
  SndSong *s = snd_load_memory(b.data(), b.size());
  ASSERT_NE(s, nullptr);
  int16_t pcm[2];
  EXPECT_EQ(snd_render(pcm, 1), 0);  // nothing plays yet
  ASSERT_EQ(snd_set_zxx_callback(s, direct_callback), 1);
  ASSERT_EQ(snd_play(s), 1);
  EXPECT_EQ(snd_row(s), -1);
  std::vector<int16_t> pcm2(2 * 32);
  ASSERT_EQ(snd_render(pcm2.data(), 32), 32);
  // Row 0 holds Z01 on channel 0 and Z10 on channel 2: both, in channel order, at once.
  ASSERT_EQ(direct_events.size(), 2u);
  EXPECT_EQ(direct_events[0].param, 0x01);
  EXPECT_EQ(direct_events[1].param, 0x10);
  EXPECT_EQ(direct_events[1].time, 0);
  EXPECT_EQ(snd_order(s), 0);
  EXPECT_EQ(snd_row(s), 0);
  std::vector<int16_t> more(2 * 5292 * 2);
  ASSERT_EQ(snd_render(more.data(), 5292 * 2), 5292 * 2);  // rows 0 and 1 done: 240 ms
  ASSERT_EQ(direct_events.size(), 4u);
  EXPECT_EQ(direct_events[2].param, 0x22);
  EXPECT_EQ(direct_events[3].param, 0x23);
  EXPECT_EQ(direct_events[3].row, 2);
  EXPECT_NEAR(direct_events[3].time, 240, 1);
  EXPECT_EQ(snd_time_ms(s), (32 + 5292 * 2) * 1000 / RATE);
  snd_free(s);
  EXPECT_EQ(snd_render(pcm, 1), 0);
}

// Skipping ahead gives the events that rendering would, and the song goes on with the very
// samples that follow them.
TEST(SoundOffline, SkipMatchesRenderingAndContinuesTheSound) {
  use_offline();
  EXPECT_EQ(snd_skip(64), 0);  // nothing plays
  XmModule m = fixture_path();
  std::string path = write_temp(m, "skip");
  const int ahead = 3 * RATE + 17, after = 4096;
  ASSERT_EQ(music_start(path.c_str()), 1);
  std::vector<SyncEvent> rendered = render_events(ahead * 1000.0 / RATE, ahead);
  std::vector<int16_t> want(2 * after);
  ASSERT_EQ(snd_render(want.data(), after), after);
  SyncEvent ev;
  while (sync_pop(&ev)) {}

  ASSERT_EQ(music_start(path.c_str()), 1);
  EXPECT_EQ(snd_skip(0), 0);
  ASSERT_EQ(snd_skip(ahead), ahead);
  EXPECT_EQ(snd_rendered_frames(), ahead);
  EXPECT_EQ(snd_time_ms(music_song), (int)((int64_t)ahead * 1000 / RATE));
  std::vector<SyncEvent> skipped;
  while (sync_pop(&ev)) skipped.push_back(ev);
  ASSERT_EQ(skipped.size(), rendered.size());
  ASSERT_FALSE(skipped.empty());
  for (size_t i = 0; i < skipped.size(); i++) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(skipped[i].param, rendered[i].param);
    EXPECT_EQ(skipped[i].time, rendered[i].time);
    EXPECT_EQ(skipped[i].row, rendered[i].row);
  }
  std::vector<int16_t> got(2 * after);
  ASSERT_EQ(snd_render(got.data(), after), after);
  EXPECT_EQ(got, want);
  music_stop();
  while (sync_pop(&ev)) {}
  remove(path.c_str());
}

TEST(MusicStart, MissingFileReturnsZeroAndNoEventArrives) {
  use_offline();
  SndCallCounts before = snd_call_counts();
  EXPECT_EQ(music_start("data/no-such-module.xm"), 0);
  EXPECT_EQ(music_song, nullptr);
  EXPECT_EQ(music_ready, 1);
  SndCallCounts after = snd_call_counts();
  EXPECT_EQ(after.load, before.load + 1);
  EXPECT_EQ(after.play, before.play);
  int16_t pcm[2 * 64];
  EXPECT_EQ(snd_render(pcm, 64), 0);
  SyncEvent ev;
  EXPECT_FALSE(sync_pop(&ev));
}

TEST(MusicStart, SecondStartFreesTheFirstAndDoesNotInitialiseAgain) {
  std::string a = write_temp(fixture_path(), "a");
  std::string b = write_temp(fixture_one_row(), "b");
  snd_select_output(SND_OUTPUT_OFFLINE);
  SndCallCounts c0 = snd_call_counts();
  int was_ready = music_ready;
  ASSERT_EQ(music_start(a.c_str()), 1);
  SndCallCounts c1 = snd_call_counts();
  EXPECT_EQ(c1.init, c0.init + (was_ready ? 0 : 1));
  EXPECT_EQ(c1.load, c0.load + 1);
  EXPECT_EQ(c1.set_callback, c0.set_callback + 1);
  EXPECT_EQ(c1.play, c0.play + 1);
  EXPECT_EQ(c1.free, c0.free);
  SndSong *first = music_song;
  ASSERT_EQ(music_start(b.c_str()), 1);
  SndCallCounts c2 = snd_call_counts();
  EXPECT_EQ(c2.init, c1.init);  // not again
  EXPECT_EQ(c2.free, c1.free + 1);
  EXPECT_EQ(c2.load, c1.load + 1);
  EXPECT_NE(music_song, nullptr);
  (void)first;
  // Only the second module plays: its one row reports Z31.
  std::vector<SyncEvent> got = render_events(200.0, 441);
  ASSERT_FALSE(got.empty());
  for (const SyncEvent &ev : got) EXPECT_EQ(ev.param, 0x31);
  music_stop();
  EXPECT_EQ(music_song, nullptr);
  EXPECT_EQ(snd_call_counts().free, c2.free + 1);
  remove(a.c_str());
  remove(b.c_str());
}

TEST(MusicStart, StopWithNothingLoadedMakesNoCall) {
  SndCallCounts before = snd_call_counts();
  music_stop();
  music_stop();
  SndCallCounts after = snd_call_counts();
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}

// A device pulling 1024-frame buffers and holding one of them: a row's callback comes when the
// buffer that sounds it starts playing, within half a buffer of the row, never before the row
// has been rendered.
static int64_t device_heard;
static std::vector<std::pair<int, int64_t>> device_calls;
static void device_callback(SndSong *song, uint8_t param) {
  (void)param;
  device_calls.push_back(std::make_pair(snd_time_ms(song), device_heard));
}

TEST(SoundLayer, DeviceCallbacksWaitUntilTheRowIsHeard) {
  use_offline();
  std::vector<uint8_t> b = xm_bytes(fixture_path());
  SndSong *s = snd_load_memory(b.data(), b.size());
  ASSERT_NE(s, nullptr);
  snd_set_zxx_callback(s, device_callback);
  ASSERT_EQ(snd_play(s), 1);
  const int B = 1024;
  std::vector<int16_t> pcm(2 * B);
  for (int k = 0; k < 200; k++) {
    device_heard = (int64_t)(k - 1) * B;  // what the ear hears as call k starts
    snd_mix(pcm.data(), B, B);
  }
  std::vector<RefEvent> want = reference_events(fixture_path(), 199.0 * B * 1000 / RATE - 30);
  ASSERT_GE(device_calls.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("event " + std::to_string(i));
    double heard_ms = device_calls[i].second * 1000.0 / RATE;
    EXPECT_NEAR(device_calls[i].first, want[i].ms, 1.0);
    EXPECT_NEAR(heard_ms, want[i].ms, 1000.0 * B / 2 / RATE + 1.0);
  }
  snd_free(s);
}
