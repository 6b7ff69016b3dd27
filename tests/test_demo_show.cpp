// test_demo_show.cpp -- the whole show in the offline renderer, and the renderer's outputs
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "demo/demo.h"
#include "sound/snd.h"
#include "tests/test_demo_local.h"
#include "textmode/textmode.h"
#include "cellpng/cellpng.h"
#include "tools/xm_write.h"

namespace {

struct TimelineEvent {
  uint8_t param;
  int32_t time;
};

std::vector<TimelineEvent> *g_timeline = nullptr;

void record_event(SndSong *song, uint8_t param) {
  g_timeline->push_back(TimelineEvent{param, (int32_t)snd_time_ms(song)});
}

// The module's own timeline: every Zxx event with its song time up to the closing one, from
// the sound layer alone.
std::vector<TimelineEvent> module_timeline() {
  std::vector<TimelineEvent> events;
  snd_select_output(SND_OUTPUT_OFFLINE);
  if (snd_init(CAPTURE_RATE, 32, 128) != 1 || snd_output() != SND_OUTPUT_OFFLINE) return events;
  SndSong *song = snd_load(SOUNDTRACK_PATH);
  if (song == nullptr) return events;
  g_timeline = &events;
  snd_set_zxx_callback(song, record_event);
  snd_play(song);
  static int16_t pcm[2 * 4410];
  for (int i = 0; i < 10 * CAPTURE_MAX_SHOW_S; ++i) {
    snd_render(pcm, 4410);
    if (!events.empty() && events.back().param == 0x0E) break;
  }
  snd_free(song);
  g_timeline = nullptr;
  return events;
}

struct FrameRecord {
  int32_t t;
  int32_t scene_type;
  int32_t scene_start;
  int title_frame;
};

struct Recording {
  std::vector<FrameRecord> frames;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every frame's time and bytes
  uint64_t bytes = 0;
};

void hash_bytes(uint64_t *h, const void *data, size_t n) {
  const unsigned char *p = (const unsigned char *)data;
  for (size_t i = 0; i < n; ++i) *h = (*h ^ p[i]) * 1099511628211ull;
}

void record_frame(void *user, long frame, int32_t t, const char *bytes, size_t n) {
  Recording *r = (Recording *)user;
  (void)frame;
  const SceneState *s = scene_state();
  r->frames.push_back(FrameRecord{t, s->scene_type, s->scene_start, s->title_frame});
  hash_bytes(&r->hash, &t, sizeof t);
  hash_bytes(&r->hash, bytes, n);
  r->bytes += n;
}

int count_lines(const std::string &text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

bool have_data() { return assets_check() == nullptr && access(SOUNDTRACK_PATH, R_OK) == 0; }

// The whole show at 25 frames per second: it ends with the module's closing event, every scene
// event of the module shows in the frame that first reaches its song time, and a second run is
// byte for byte the same.
TEST(DemoShow, WholeShowFollowsTheModuleAndRepeatsExactly) {
  if (!have_data()) GTEST_SKIP() << "generated data missing";
  const std::vector<TimelineEvent> timeline = module_timeline();
  ASSERT_FALSE(timeline.empty());
  ASSERT_EQ(timeline.back().param, 0x0E);

  Recording first, second;
  CaptureOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.fps = 25;
  opt.hook = record_frame;
  opt.hook_user = &first;
  CaptureStats stats;
  ASSERT_EQ(capture_run(&opt, &stats), 0);
  EXPECT_EQ(stats.closed, 1);
  EXPECT_EQ(stats.frames, (long)first.frames.size());

  // Closing: the last frame is the first one at or after the closing event's time.
  const int32_t close_t = timeline.back().time;
  EXPECT_EQ(first.frames.back().scene_type, 14);
  EXPECT_GE(first.frames.back().t, close_t - 1);
  EXPECT_LT(first.frames.back().t, close_t + 40 + 1);

  // Scene events in order, each in the first frame that reaches its song time (the layer
  // reports a row's start within 1 ms). A scene event shows as a change of the scene, its
  // start or the title picture; of two events due in one frame only the later shows.
  std::vector<TimelineEvent> scenes;
  for (const TimelineEvent &e : timeline) {
    if (e.param >= 0x10) continue;
    if (!scenes.empty() && (scenes.back().time + 39) / 40 == (e.time + 39) / 40) scenes.pop_back();
    scenes.push_back(e);
  }
  std::vector<FrameRecord> changes;
  FrameRecord prev = {0, 0, 0, 0};
  for (const FrameRecord &fr : first.frames) {
    if (fr.scene_type != prev.scene_type || fr.scene_start != prev.scene_start ||
        fr.title_frame != prev.title_frame)
      changes.push_back(fr);
    prev = fr;
  }
  ASSERT_GE(scenes.size(), 6u);
  ASSERT_EQ(changes.size(), scenes.size());
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "scene event " << i << " (" << (int)scenes[i].param
                                    << " at " << scenes[i].time << " ms)");
    EXPECT_EQ(changes[i].scene_type, scenes[i].param);
    EXPECT_EQ(changes[i].scene_start, changes[i].t);
    EXPECT_GE(changes[i].t, scenes[i].time - 1);
    EXPECT_LT(changes[i].t, scenes[i].time + 40 + 1);
  }
  // The timeline holds every scene of the show.
  for (int s : {0, 1, 2, 3, 4, 14}) {
    bool seen = false;
    for (const TimelineEvent &e : scenes) seen |= e.param == s;
    EXPECT_TRUE(seen) << "scene " << s;
  }

  opt.hook_user = &second;
  ASSERT_EQ(capture_run(&opt, &stats), 0);
  EXPECT_EQ(second.frames.size(), first.frames.size());
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_EQ(second.hash, first.hash);
  EXPECT_EQ(stats.frame_bytes, first.bytes);
}

// A show of its own: the generated pictures and models beside a short module whose rows last
// 120 ms (speed 6 at 125 BPM, whole frames at 44.1 kHz), with scene events on rows 0, 2, 5
// and 8. At 25 frames per second every row starts on a frame's time, and that frame is the
// first to show the event.
class DemoShowTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_data()) GTEST_SKIP() << "generated data missing";
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    const std::string root = demo_test_temp_dir() + "/timing";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/data").c_str(), 0755);
    DIR *dir = opendir("data");
    ASSERT_NE(dir, nullptr);
    for (dirent *e; (e = readdir(dir)) != nullptr;) {
      const std::string name = e->d_name;
      if (name[0] == '.' || "data/" + name == SOUNDTRACK_PATH) continue;
      const std::string from = std::string(cwd_) + "/data/" + name, to = root + "/data/" + name;
      ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0) << to;
    }
    closedir(dir);

    XmModule m;
    m.name = "timing";
    m.channels = 1;
    m.orders = {0};
    m.patterns.resize(1);
    m.patterns[0].rows = 16;
    const struct {
      int row;
      uint8_t param;
    } events[] = {{0, 0x00}, {2, 0x01}, {5, 0x02}, {8, 0x0E}};
    for (const auto &ev : events) {
      XmCell &c = xm_cell(m, m.patterns[0], ev.row, 0);
      c.effect = XM_FX_Z;
      c.param = ev.param;
    }
    std::string error;
    ASSERT_TRUE(xm_write_file(m, (root + "/" + SOUNDTRACK_PATH).c_str(), &error)) << error;
    ASSERT_EQ(chdir(root.c_str()), 0);
  }
  void TearDown() override {
    if (cwd_[0]) {
      EXPECT_EQ(chdir(cwd_), 0);
    }
    demo_test_remove_temp_dir();
  }
  char cwd_[4096] = "";
};

TEST_F(DemoShowTiming, EachEventShowsInTheFrameThatReachesItsRow) {
  Recording rec;
  CaptureOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.fps = 25;
  opt.hook = record_frame;
  opt.hook_user = &rec;
  CaptureStats stats;
  ASSERT_EQ(capture_run(&opt, &stats), 0);
  EXPECT_EQ(stats.closed, 1);
  ASSERT_EQ(rec.frames.size(), 25u);  // 0 to 960 ms: the closing row's own frame is the last
  struct Expect {
    int32_t t;
    int scene, title;
  };
  for (const Expect &e : {Expect{0, 0, 1}, Expect{200, 0, 1}, Expect{240, 1, 1},
                          Expect{560, 1, 1}, Expect{600, 2, 1}, Expect{920, 2, 1},
                          Expect{960, 14, 1}}) {
    const FrameRecord &fr = rec.frames[e.t / 40];
    ASSERT_EQ(fr.t, e.t);
    EXPECT_EQ(fr.scene_type, e.scene) << "at " << e.t << " ms";
    EXPECT_EQ(fr.title_frame, e.title) << "at " << e.t << " ms";
  }
}

// ---- The outputs ---------------------------------------------------------------------------

struct JsonCase {
  const char *name;
  std::string in;
  std::string out;
};

TEST(DemoCapture, JsonEscapeKeepsEveryByte) {
  const JsonCase cases[] = {
      {"plain", "abc 123", "abc 123"},
      {"escape sequence", "\x1b[0m", "\\u001b[0m"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"line controls", "\n\r\t\x07\x7f", "\\n\\r\\t\\u0007\\u007f"},
      {"utf-8 passes", "\xe2\x96\x88\xc3\xa9", "\xe2\x96\x88\xc3\xa9"},
      {"four-byte utf-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"lone high byte", "\xff", "\\u00ff"},
      {"cut sequence", "\xe2\x96", "\\u00e2\\u0096"},
      {"overlong", "\xc0\x80", "\\u00c0\\u0080"},
      {"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
      {"zero byte", std::string("a\0b", 3), "a\\u0000b"},
  };
  for (const JsonCase &c : cases) {
    std::vector<char> buf(6 * c.in.size() + 1);
    const size_t n = capture_json_escape(c.in.data(), c.in.size(), buf.data());
    EXPECT_EQ(std::string(buf.data(), n), c.out) << c.name;
  }
}

class DemoCaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_data()) GTEST_SKIP() << "generated data missing";
    dir_ = demo_test_temp_dir() + "/capture";
    mkdir(dir_.c_str(), 0755);
    memset(&opt_, 0, sizeof opt_);
    opt_.fps = 25;
  }
  void TearDown() override { demo_test_remove_temp_dir(); }
  static long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
  }
  std::string dir_;
  CaptureOptions opt_;
};

// Frame 7's grid as the hook sees it, for comparing with the picture written later.
struct GridShot {
  long frame;
  RgbImage image;
};

void shoot_grid(void *user, long frame, int32_t, const char *, size_t) {
  GridShot *g = (GridShot *)user;
  if (frame != g->frame) return;
  CellFont font;
  if (cellpng_font_load(CELLPNG_DEFAULT_FONT, &font) != 0) return;
  const CellGrid *grid = tm_grid();
  cellpng_render_cells(&font, grid->columns, grid->rows, grid->characters, grid->attributes,
                       &g->image);
  cellpng_font_free(&font);
}

TEST_F(DemoCaptureFiles, WritesRecordingSoundPicturesAndSheet) {
  const std::string cast = dir_ + "/show.cast", wav = dir_ + "/show.wav",
                    sheet = dir_ + "/sheet.png", png = dir_ + "/frame_000007.png";
  remove(png.c_str());
  const long chosen[] = {7};
  opt_.max_frames = 30;
  opt_.cast_path = cast.c_str();
  opt_.wav_path = wav.c_str();
  opt_.png_dir = dir_.c_str();
  opt_.png_frames = chosen;
  opt_.png_frame_count = 1;
  opt_.sheet_path = sheet.c_str();
  opt_.sheet_every_ms = 400;
  GridShot shot = {7, {0, 0, nullptr}};
  opt_.hook = shoot_grid;
  opt_.hook_user = &shot;
  CaptureStats stats;
  ASSERT_EQ(capture_run(&opt_, &stats), 0);
  EXPECT_EQ(stats.frames, 30);
  EXPECT_EQ(stats.closed, 0);
  EXPECT_EQ(stats.last_time_ms, 29 * 40);

  // The recording: its header, then one event per frame and the tear-down, in time order.
  FILE *f = fopen(cast.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += (char)c;
    }
  }
  fclose(f);
  EXPECT_EQ(line, "");  // ends with a line break
  ASSERT_EQ(lines.size(), 1u + 30 + 1);
  EXPECT_EQ(lines[0].rfind("{\"version\": 2, \"width\": 80, \"height\": 50", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[0.000, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[2].rfind("[0.040, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[30].rfind("[1.160, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[31].rfind("[1.200, \"o\", \"", 0), 0u);
  EXPECT_NE(lines[1].find("\\u001b[?1049h"), std::string::npos);  // the screen is taken
  EXPECT_NE(lines[31].find("\\u001b[?1049l"), std::string::npos);  // and given back
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\"]");

  // The sound: a WAV header and the frames rendered up to the last frame's time, inclusive.
  EXPECT_EQ(stats.sound_frames, (uint64_t)29 * 40 * 441 / 10 + 1);
  EXPECT_EQ(file_size(wav), 44 + 4 * (long)stats.sound_frames);
  unsigned char h[44] = {};
  f = fopen(wav.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fread(h, 1, sizeof h, f), sizeof h);
  fclose(f);
  auto le = [&h](int at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | h[at + i];
    return v;
  };
  const uint32_t data_bytes = 4 * (uint32_t)stats.sound_frames;
  EXPECT_EQ(memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(le(4, 4), 36 + data_bytes);
  EXPECT_EQ(memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le(16, 4), 16u);           // the fmt chunk's size
  EXPECT_EQ(le(20, 2), 1u);            // PCM
  EXPECT_EQ(le(22, 2), 2u);            // stereo
  EXPECT_EQ(le(24, 4), 44100u);        // frames per second
  EXPECT_EQ(le(28, 4), 44100u * 4);    // bytes per second
  EXPECT_EQ(le(32, 2), 4u);            // bytes per frame
  EXPECT_EQ(le(34, 2), 16u);           // bits per sample
  EXPECT_EQ(memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(le(40, 4), data_bytes);

  // The picture is the grid of its frame drawn with the console font.
  RgbImage img = {0, 0, nullptr};
  ASSERT_EQ(cellpng_read_png(png.c_str(), &img), 0);
  ASSERT_NE(shot.image.rgb, nullptr);
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 800);
  ASSERT_EQ(img.width, shot.image.width);
  ASSERT_EQ(img.height, shot.image.height);
  EXPECT_EQ(memcmp(img.rgb, shot.image.rgb, (size_t)img.width * img.height * 3), 0);
  cellpng_image_free(&img);
  cellpng_image_free(&shot.image);

  // The sheet: three tiles (0, 400, 800 ms) of 160 x 200 in one row with 4-pixel gaps.
  ASSERT_EQ(cellpng_read_png(sheet.c_str(), &img), 0);
  EXPECT_EQ(img.width, 4 + 3 * (160 + 4));
  EXPECT_EQ(img.height, 4 + 200 + 4);
  cellpng_image_free(&img);
}

TEST_F(DemoCaptureFiles, BadOutputsAndMissingDataFailBeforeRendering) {
  CaptureStats stats;
  opt_.max_frames = 5;
  opt_.cast_path = "/nonexistent-folder/show.cast";
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  EXPECT_EQ(stats.frames, 0);

  opt_.cast_path = nullptr;
  opt_.png_dir = "/nonexistent-folder";
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  EXPECT_EQ(stats.frames, 0);

  opt_.png_dir = nullptr;
  opt_.fps = 5000;
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  opt_.fps = 25;

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // no data/ here
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  EXPECT_EQ(stats.frames, 0);
  ASSERT_EQ(chdir(cwd), 0);
}

// A run that fails on one output before the show starts leaves the other outputs' files as
// they were.
TEST_F(DemoCaptureFiles, FailingBeforeTheShowKeepsExistingFiles) {
  const std::string cast = dir_ + "/old.cast", wav = dir_ + "/old.wav";
  for (const std::string &p : {cast, wav}) {
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("keep", f);
    fclose(f);
  }
  opt_.max_frames = 5;
  opt_.cast_path = cast.c_str();
  opt_.wav_path = wav.c_str();
  opt_.png_dir = "/nonexistent-folder";
  CaptureStats stats;
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_size(cast), 4);
  EXPECT_EQ(file_size(wav), 4);
}

// An output that fails while the show runs (a full device) stops the run with one message
// that names it, and a non-zero status.
TEST_F(DemoCaptureFiles, WriteErrorDuringTheShowIsOneClearMessage) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct {
    const char *what;
    const char **path;
  } outputs[] = {{"recording", &opt_.cast_path}, {"sound", &opt_.wav_path}};
  for (const auto &o : outputs) {
    SCOPED_TRACE(o.what);
    opt_.cast_path = opt_.wav_path = nullptr;
    *o.path = "/dev/full";
    opt_.max_frames = 100;
    CaptureStats stats;
    testing::internal::CaptureStderr();
    const int status = capture_run(&opt_, &stats);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_LT(stats.frames, 100);
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find(std::string("error writing the ") + o.what + " /dev/full"),
              std::string::npos)
        << err;
  }
}

// Without ffmpeg the video is skipped with a message; everything else is still made.
TEST_F(DemoCaptureFiles, VideoWithoutFfmpegIsSkipped) {
  const std::string video = dir_ + "/show.mp4", wav = dir_ + "/v.wav";
  remove(video.c_str());
  const char *old = getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent-folder", 1);
  opt_.max_frames = 3;
  opt_.video_path = video.c_str();
  opt_.wav_path = wav.c_str();
  CaptureStats stats;
  testing::internal::CaptureStderr();
  const int status = capture_run(&opt_, &stats);
  const std::string err = testing::internal::GetCapturedStderr();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(status, 0);
  EXPECT_NE(err.find("ffmpeg"), std::string::npos) << err;
  EXPECT_EQ(file_size(video), -1);
  EXPECT_GT(file_size(wav), 44);
}

}  // namespace
