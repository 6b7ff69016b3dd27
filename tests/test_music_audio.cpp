// test_music_audio.cpp -- the generated soundtrack as a file and as sound: same bytes every
// time, written as FastTracker 2 writes, loads in libopenmpt, right length, no clipping
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <math.h>

#include "tests/test_music_read.h"
#include "tools/music_tune.h"

namespace {

const int RATE = 44100;

std::vector<uint8_t> data_file() { return xm_read_bytes("data/" TUNE_FILE_NAME); }

openmpt_module *load(const std::vector<uint8_t> &bytes) {
  return openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

// The whole song once, float stereo, interleaved.
std::vector<float> render(const std::vector<uint8_t> &bytes) {
  std::vector<float> out;
  openmpt_module *m = load(bytes);
  if (!m) return out;
  std::vector<float> buf(2 * 4096);
  size_t got;
  while ((got = openmpt_module_read_interleaved_float_stereo(m, RATE, 4096, buf.data())) > 0)
    out.insert(out.end(), buf.begin(), buf.begin() + 2 * got);
  openmpt_module_destroy(m);
  return out;
}

const std::vector<float> &song_audio() {
  static std::vector<float> pcm = render(data_file());
  return pcm;
}

double rms_db(const std::vector<float> &pcm, double from_s, double to_s) {
  size_t a = (size_t)(from_s * RATE) * 2, b = (size_t)(to_s * RATE) * 2;
  if (b > pcm.size()) b = pcm.size();
  double sum = 0;
  for (size_t i = a; i < b; i++) sum += (double)pcm[i] * pcm[i];
  return b > a ? 10.0 * log10(sum / (double)(b - a) + 1e-30) : -300.0;
}

TEST(TimelineAudioTest, GeneratedTwiceGivesTheSameBytes) {
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(tune_build(&a));
  ASSERT_TRUE(tune_build(&b));
  EXPECT_EQ(a, b);
  // ... and the same as the file the build generated in a process of its own
  EXPECT_EQ(a, data_file());
}

TEST(TimelineAudioTest, WrittenAsFastTrackerTwoWritesIt) {
  XmRead x = xm_read(data_file());
  ASSERT_TRUE(x.ok);
  EXPECT_EQ(x.tracker, "FastTracker v2.00   ");
  EXPECT_EQ(x.version, 0x0104);
  EXPECT_GE(x.channels, 6);
  EXPECT_EQ(x.restart, 0);
}

TEST(TimelineAudioTest, SustainedInstrumentsLoopTheirSamples) {
  // A note held on an envelope's sustain point must keep sounding: its sample loops.
  XmRead x = xm_read(data_file());
  ASSERT_TRUE(x.ok);
  int sustained = 0;
  for (const XmReadInstrument &ins : x.instruments) {
    if ((ins.volume_env_type & 3) != 3) continue;
    sustained++;
    for (int s = 0; s < ins.samples; s++) EXPECT_NE(ins.loop_type[s], 0) << ins.name;
  }
  EXPECT_GE(sustained, 3);  // bass, pad, lead
}

TEST(TimelineAudioTest, EveryInstrumentSounds) {
  // Each sample is normalised to near full scale when it is made; one that comes out silent
  // was lost on the way (a filter that ran away to infinity, say).
  XmModule m;
  tune_compose(&m);
  ASSERT_FALSE(m.instruments.empty());
  for (const XmInstrument &ins : m.instruments)
    for (const XmSample &smp : ins.samples) {
      int peak = 0;
      for (int16_t v : smp.pcm) peak = abs(v) > peak ? abs(v) : peak;
      EXPECT_GT(peak, 16384) << ins.name;
    }
}

TEST(TimelineAudioTest, LoadsAndLastsTheWholeShow) {
  std::vector<uint8_t> bytes = data_file();
  openmpt_module *m = load(bytes);
  ASSERT_NE(m, nullptr);
  double d = openmpt_module_get_duration_seconds(m);
  openmpt_module_destroy(m);
  EXPECT_GE(d, 150.0);
  EXPECT_LE(d, 240.0);
  XmPlay pl = xm_play(xm_read(bytes));
  EXPECT_NEAR(d, pl.length_s, 0.01);
}

TEST(TimelineAudioTest, StaysBelowFullScaleAndNoSectionIsSilent) {
  const std::vector<float> &pcm = song_audio();
  ASSERT_GT(pcm.size(), (size_t)RATE * 2 * 150);
  float peak = 0;
  for (float v : pcm) peak = fabsf(v) > peak ? fabsf(v) : peak;
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.25f);  // not mixed so low that it is lost
  const double pattern_s = TUNE_ROWS * TUNE_ROW_MS / 1000.0;
  for (int o = 0; o < tune_order_count(); o++)
    EXPECT_GT(rms_db(pcm, o * pattern_s, (o + 1) * pattern_s), -36.0) << "order " << o;
}

TEST(TimelineAudioTest, SectionsDifferInLoudness) {
  // The opening pad, the breakdown and the climax are not one level: the arrangement builds.
  const std::vector<float> &pcm = song_audio();
  const double p = TUNE_ROWS * TUNE_ROW_MS / 1000.0;
  double intro = rms_db(pcm, 0 * p, 1 * p), breakdown = rms_db(pcm, 10 * p, 11 * p),
         climax = rms_db(pcm, 14 * p, 15 * p);
  EXPECT_GT(climax - intro, 6.0);
  EXPECT_GT(climax - breakdown, 3.0);
}

TEST(TimelineAudioTest, ZCommandsChangeNothingInTheSound) {
  XmModule m;
  tune_compose(&m);
  for (XmPattern &p : m.patterns)
    for (XmCell &c : p.cells)
      if (c.effect == XM_FX_Z) c.effect = c.param = 0;
  std::vector<uint8_t> bare;
  ASSERT_TRUE(xm_write_memory(m, &bare));
  std::vector<float> a = render(bare);
  const std::vector<float> &b = song_audio();
  ASSERT_EQ(a.size(), b.size());
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); i++) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0u);
}

}  // namespace
