// test_demo_show.cpp -- the whole show in the offline renderer, and the renderer's outputs
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
  if (snd_init(CAPTURE_RATE) != 1 || snd_output() != SND_OUTPUT_OFFLINE) return events;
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

bool have_data() { return assets_check(DATA_DIR) == nullptr && access(SOUNDTRACK_PATH, R_OK) == 0; }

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
    SCOPED_TRACE(testing::Message() << "scene event " << i << " (" << (int)scenes[i].param << " at "
                                    << scenes[i].time << " ms)");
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
    ASSERT_TRUE(demo_test_link_data(root, false));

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
  for (const Expect &e : {Expect{0, 0, 1}, Expect{200, 0, 1}, Expect{240, 1, 1}, Expect{560, 1, 1},
                          Expect{600, 2, 1}, Expect{920, 2, 1}, Expect{960, 14, 1}}) {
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
  // Every name in a folder, hidden ones too, sorted.
  static std::vector<std::string> file_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    for (dirent *e; (e = readdir(d)) != nullptr;)
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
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
  if (cellpng_font_builtin(&font) != 0) return;
  const CellGrid *grid = tm_grid();
  cellpng_render_cells(&font, grid->columns, grid->rows, grid->characters, grid->attributes,
                       &g->image);
  cellpng_font_free(&font);
}

TEST_F(DemoCaptureFiles, WritesRecordingSoundPicturesAndSheet) {
  // The pictures' folder does not exist yet: the run makes it, with its parent.
  const std::string cast = dir_ + "/show.cast", wav = dir_ + "/show.wav",
                    sheet = dir_ + "/sheet.png", frames = dir_ + "/new/frames",
                    png = frames + "/frame_000007.png";
  const long chosen[] = {7, 7};  // a frame chosen twice is written once
  opt_.max_frames = 30;
  opt_.cast_path = cast.c_str();
  opt_.wav_path = wav.c_str();
  opt_.png_dir = frames.c_str();
  opt_.png_frames = chosen;
  opt_.png_frame_count = 2;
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
  EXPECT_EQ(file_names(frames), std::vector<std::string>{"frame_000007.png"});
  // Nothing but the outputs: every temporary file was renamed into place.
  EXPECT_EQ(file_names(dir_),
            (std::vector<std::string>{"new", "sheet.png", "show.cast", "show.wav"}));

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
  EXPECT_EQ(lines[0].rfind("{\"version\": 2, \"width\": 160, \"height\": 50", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[0.000, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[2].rfind("[0.040, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[30].rfind("[1.160, \"o\", \"", 0), 0u);
  EXPECT_EQ(lines[31].rfind("[1.200, \"o\", \"", 0), 0u);
  EXPECT_NE(lines[1].find("\\u001b[?1049h"), std::string::npos);   // the screen is taken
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
  EXPECT_EQ(le(16, 4), 16u);         // the fmt chunk's size
  EXPECT_EQ(le(20, 2), 1u);          // PCM
  EXPECT_EQ(le(22, 2), 2u);          // stereo
  EXPECT_EQ(le(24, 4), 44100u);      // frames per second
  EXPECT_EQ(le(28, 4), 44100u * 4);  // bytes per second
  EXPECT_EQ(le(32, 2), 4u);          // bytes per frame
  EXPECT_EQ(le(34, 2), 16u);         // bits per sample
  EXPECT_EQ(memcmp(h + 36, "data", 4), 0);
  EXPECT_EQ(le(40, 4), data_bytes);

  // The picture is the grid of its frame drawn with the console font.
  RgbImage img = {0, 0, nullptr};
  ASSERT_EQ(cellpng_read_png(png.c_str(), &img), 0);
  ASSERT_NE(shot.image.rgb, nullptr);
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 400);
  ASSERT_EQ(img.width, shot.image.width);
  ASSERT_EQ(img.height, shot.image.height);
  EXPECT_EQ(memcmp(img.rgb, shot.image.rgb, (size_t)img.width * img.height * 3), 0);
  cellpng_image_free(&img);
  cellpng_image_free(&shot.image);

  // The sheet: three tiles (0, 400, 800 ms) of 160 x 100 in one row with 4-pixel gaps.
  ASSERT_EQ(cellpng_read_png(sheet.c_str(), &img), 0);
  EXPECT_EQ(img.width, 4 + 3 * (160 + 4));
  EXPECT_EQ(img.height, 4 + 100 + 4);
  cellpng_image_free(&img);
}

TEST_F(DemoCaptureFiles, BadOutputsAndMissingDataFailBeforeRendering) {
  CaptureStats stats;
  opt_.max_frames = 5;
  opt_.cast_path = "/nonexistent-folder/show.cast";
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  EXPECT_EQ(stats.frames, 0);

  opt_.cast_path = nullptr;
  const std::string not_a_folder = demo_test_temp_file("plain-file", "x") + "/frames";
  opt_.png_dir = not_a_folder.c_str();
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
// An output whose name is as long as a file name may be: its temporary name still fits, and
// the output is made under its own name.
TEST_F(DemoCaptureFiles, LongestNamesAreWritten) {
  const long name_max = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 20);
  const std::string cast = dir_ + "/" + std::string((size_t)name_max - 5, 'c') + ".cast";
  opt_.cast_path = cast.c_str();
  opt_.max_frames = 3;
  ASSERT_EQ(capture_run(&opt_, nullptr), 0);
  EXPECT_GT(file_size(cast), 0);
  EXPECT_EQ(file_names(dir_).size(), 1u);
}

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
  const std::string not_a_folder = demo_test_temp_file("plain-file", "x") + "/frames";
  opt_.png_dir = not_a_folder.c_str();
  CaptureStats stats;
  testing::internal::CaptureStderr();
  EXPECT_EQ(capture_run(&opt_, &stats), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_size(cast), 4);
  EXPECT_EQ(file_size(wav), 4);
}

// An output that fails while the show runs (a full device) stops the run with one message
// that names it, and a non-zero status. The whole show is asked for: a run stopped by a
// failure is not reported once more as a show that missed its closing scene.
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
    opt_.max_frames = 0;
    CaptureStats stats;
    testing::internal::CaptureStderr();
    const int status = capture_run(&opt_, &stats);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_LT(stats.frames, 100);
    EXPECT_EQ(stats.closed, 0);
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

// ---- Faults: a full disk, bad data, interrupts, the command line -----------------------------

// A full disk in the middle of the show: a small file system of its own (root may mount one;
// elsewhere the case is skipped and /dev/full above stands for it). Each output fails with one
// message that names it, the whole show was asked for, and the disk holds nothing afterwards:
// no temporary file, no half-written output, and a file that was there keeps its content.
TEST_F(DemoCaptureFiles, FullDiskLeavesNoFileBehind) {
  const std::string disk = dir_ + "/small-disk";
  mkdir(disk.c_str(), 0755);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
  const std::string cast = disk + "/show.cast", wav = disk + "/show.wav",
                    sheet = disk + "/sheet.png", frames = disk + "/frames";
  const long chosen[] = {0, 1, 2};
  struct Case {
    const char *what;
    const char *message;
    long max_frames;
  } cases[] = {{"recording", "error writing the recording", 0},
               {"sound", "error writing the sound", 0},
               {"pictures", "cannot write the picture", 0},
               {"sheet", "cannot write the contact sheet", 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    memset(&opt_, 0, sizeof opt_);
    opt_.fps = 25;
    opt_.max_frames = c.max_frames;
    std::string kept;
    if (strcmp(c.what, "recording") == 0) {
      kept = cast;
      opt_.cast_path = cast.c_str();
    } else if (strcmp(c.what, "sound") == 0) {
      kept = wav;
      opt_.wav_path = wav.c_str();
    } else if (strcmp(c.what, "pictures") == 0) {
      opt_.png_dir = frames.c_str();
      opt_.png_frames = chosen;
      opt_.png_frame_count = 3;
    } else {
      kept = sheet;
      opt_.sheet_path = sheet.c_str();
    }
    if (!kept.empty()) {
      FILE *f = fopen(kept.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("keep", f);
      fclose(f);
    }
    CaptureStats stats;
    testing::internal::CaptureStderr();
    const int status = capture_run(&opt_, &stats);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    if (kept.empty()) {
      EXPECT_EQ(file_names(disk), std::vector<std::string>{});
    } else {
      EXPECT_EQ(file_names(disk), std::vector<std::string>{kept.substr(disk.size() + 1)});
      EXPECT_EQ(file_size(kept), 4);
      remove(kept.c_str());
    }
  }
  EXPECT_EQ(umount(disk.c_str()), 0);
}

// The generated data, linked into a folder of its own where one file can be spoiled.
class DemoCaptureData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_data()) GTEST_SKIP() << "generated data missing";
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    root_ = demo_test_temp_dir() + "/spoiled";
    ASSERT_TRUE(demo_test_link_data(root_, true));
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  void TearDown() override {
    if (cwd_[0]) {
      EXPECT_EQ(chdir(cwd_), 0);
    }
    demo_test_remove_temp_dir();
  }
  char cwd_[4096] = "";
  std::string root_;
};

// Each fault of the data is found before anything is opened or written: one message naming
// the file and what is wrong, status 1, no frame rendered, no loader message, no output left.
// A FIFO in place of a file is refused at once instead of waiting in open() for a writer (an
// alarm ends the test if it waits).
TEST_F(DemoCaptureData, BadDataIsNamedAndNothingIsWritten) {
  struct Case {
    const char *file;
    const char *kind;  // "model", "short", "fifo", "folder"
    const char *message;
  } cases[] = {
      {"data/hed_B.r3d", "model", "data/hed_B.r3d is not a valid model"},
      {"data/jaw_A.r3d", "fifo", "data/jaw_A.r3d is not a regular file"},
      {"data/barz32x32.raw", "short", "data/barz32x32.raw is shorter than its picture"},
      {"data/greetz4353x56.raw", "folder", "data/greetz4353x56.raw is not a regular file"},
      {SOUNDTRACK_PATH, "fifo", SOUNDTRACK_PATH " is not a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(remove(c.file), 0);
    if (strcmp(c.kind, "model") == 0) {
      // Three vertices, then a face that names a fourth.
      FILE *f = fopen(c.file, "wb");
      ASSERT_NE(f, nullptr);
      fputs("3\n0 0 0 0\n0 1 0 0\n0 0 1 0\n1\n0 0 1 3\n", f);
      fclose(f);
    } else if (strcmp(c.kind, "short") == 0) {
      FILE *f = fopen(c.file, "wb");
      ASSERT_NE(f, nullptr);
      fputs("not a picture", f);
      fclose(f);
    } else if (strcmp(c.kind, "fifo") == 0) {
      ASSERT_EQ(mkfifo(c.file, 0644), 0);
    } else {
      ASSERT_EQ(mkdir(c.file, 0755), 0);
    }
    CaptureOptions opt;
    memset(&opt, 0, sizeof opt);
    opt.cast_path = "show.cast";
    opt.wav_path = "show.wav";
    CaptureStats stats;
    alarm(60);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = capture_run(&opt, &stats);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    alarm(0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(stats.frames, 0);
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(access("show.cast", F_OK), -1);
    EXPECT_EQ(access("show.wav", F_OK), -1);
    // Put the generated file back for the next case.
    if (strcmp(c.kind, "folder") == 0)
      ASSERT_EQ(rmdir(c.file), 0);
    else
      ASSERT_EQ(remove(c.file), 0);
    const std::string from = std::string(cwd_) + "/" + c.file;
    ASSERT_EQ(symlink(from.c_str(), c.file), 0);
  }
}

// quartz-capture as a program: started with arguments in a folder, its standard output and
// error read until it ends or the time is up (then it is killed).
struct Program {
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  std::string out, err;
  int status = -1;
  bool timed_out = false;
};

void program_start(Program *p, const std::vector<std::string> &args, const std::string &cwd,
                   const char *exe = QM_CAPTURE_EXE) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  p->pid = fork();
  if (p->pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> argv;
    argv.push_back((char *)exe);
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  p->out_fd = out[0];
  p->err_fd = err[0];
}

// Reads until both pipes end and the program has ended, or until timeout_ms.
void program_finish(Program *p, int timeout_ms) {
  const long long deadline = demo_test_now_ms() + timeout_ms;
  while (p->out_fd >= 0 || p->err_fd >= 0) {
    struct pollfd fds[2] = {{p->out_fd, POLLIN, 0}, {p->err_fd, POLLIN, 0}};
    const long long left = deadline - demo_test_now_ms();
    if (left <= 0) {
      p->timed_out = true;
      kill(p->pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, (int)left) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      int *fd = i == 0 ? &p->out_fd : &p->err_fd;
      if (*fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(*fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? p->out : p->err).append(buf, (size_t)n);
      } else {
        close(*fd);
        *fd = -1;
      }
    }
  }
  if (p->out_fd >= 0) close(p->out_fd);
  if (p->err_fd >= 0) close(p->err_fd);
  waitpid(p->pid, &p->status, 0);
}

// Usage errors exit 2 with a message that names the fault and a hint on standard error,
// before anything is looked at (--help and --version: test_programs_cli). Three hundred ranges of a million
// frames each are refused at once, without spreading them out in memory.
TEST(DemoCaptureProgram, CommandLine) {
  std::vector<std::string> huge = {"--png-dir", "frames"};
  for (int i = 0; i < 300; ++i) {
    huge.push_back("--png-frame");
    huge.push_back(std::to_string(i * 1000000L) + "-" + std::to_string(i * 1000000L + 999999));
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *out;  // start of standard output
    const char *err;  // part of standard error
  } cases[] = {
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"--fps"}, 2, "", "option '--fps' needs a value"},
      {{"--fps", "0"}, 2, "", "bad value for --fps: 0"},
      {{"--frames", "12x"}, 2, "", "bad value for --frames: 12x"},
      {{"--png-frame", "3-1", "--png-dir", "f"}, 2, "", "bad value for --png-frame: 3-1"},
      {{"show.cast"}, 2, "", "unexpected argument 'show.cast'"},
      {{"--png-time", "100"}, 2, "", "--png-frame and --png-time need --png-dir"},
      {{"--png-dir", "f", "--png-frame", "0-60000", "--png-time", "0-40000"},
       2,
       "",
       "choose more than 100000 frames in all"},
      {huge, 2, "", "choose more than 100000 frames in all"},
      // One file named twice, even by another spelling, would keep only one of the outputs.
      {{"--cast", "show.out", "--wav", "./show.out"},
       2,
       "",
       "--cast and --wav name the same file: ./show.out"},
      {{"--sheet", "a.png", "--video", "a.png"}, 2, "", "--sheet and --video name the same file"},
  };
  const std::string dir = demo_test_temp_dir();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Program p;
    program_start(&p, c.args, dir);
    ASSERT_GT(p.pid, 0);
    program_finish(&p, 20000);
    ASSERT_FALSE(p.timed_out);
    ASSERT_TRUE(WIFEXITED(p.status));
    EXPECT_EQ(WEXITSTATUS(p.status), c.status);
    EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
    if (c.status == 2) {
      EXPECT_NE(p.err.find("Try 'quartz-capture --help'."), std::string::npos);
    }
  }
  demo_test_remove_temp_dir();
}

// Interrupted while it records, the program removes every file it made (the temporary files,
// the pictures already written, the folder it made for them), says so once, and ends by the
// signal it got, as the sender expects.
TEST(DemoCaptureProgram, InterruptLeavesNoFile) {
  if (!have_data()) GTEST_SKIP() << "generated data missing";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string out = demo_test_temp_dir() + "/interrupted";
    mkdir(out.c_str(), 0755);
    Program p;
    program_start(&p,
                  {"--cast", out + "/show.cast", "--wav", out + "/show.wav", "--png-dir",
                   out + "/frames", "--png-frame", "0-50000", "--quiet"},
                  cwd);
    ASSERT_GT(p.pid, 0);
    // Wait until pictures are being written, so that there is something to remove.
    bool busy = false;
    for (int i = 0; i < 2000 && !busy; ++i) {
      busy = access((out + "/frames/frame_000003.png").c_str(), F_OK) == 0;
      if (!busy) usleep(5000);
    }
    ASSERT_TRUE(busy);
    kill(p.pid, sig);
    program_finish(&p, 30000);
    ASSERT_FALSE(p.timed_out);
    ASSERT_TRUE(WIFSIGNALED(p.status)) << p.status;
    EXPECT_EQ(WTERMSIG(p.status), sig);
    EXPECT_EQ(count_lines(p.err), 1) << p.err;
    EXPECT_NE(p.err.find("no output was written"), std::string::npos) << p.err;
    DIR *d = opendir(out.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> left;
    for (dirent *e; (e = readdir(d)) != nullptr;)
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) left.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left[0];
  }
  demo_test_remove_temp_dir();
}

// Installed (a copy of the program in <prefix>/bin, the data in its installed folder from
// there) and started in a folder without data/, the recorder plays the installed data and
// writes its outputs where they are named from the folder it started in, nowhere else.
TEST(DemoCaptureProgram, InstalledDataIsFoundFromAnyFolder) {
  if (!have_data()) GTEST_SKIP() << "generated data missing";
  namespace fs = std::filesystem;
  const std::string tmp = demo_test_temp_dir();
  const std::string exe = tmp + "/prefix/bin/quartz-capture";
  const std::string installed = tmp + "/prefix/bin/" QM_DATA_FROM_SHOW_DIR;
  const std::string work = tmp + "/work";
  fs::create_directories(tmp + "/prefix/bin");
  fs::create_directories(installed);
  fs::create_directories(work + "/out");
  // A copy, not a link: the program finds its folder through the system's name of itself.
  fs::copy_file(QM_CAPTURE_EXE, exe);
  ASSERT_TRUE(demo_test_link_data(installed, true));
  Program p;
  program_start(&p,
                {"--frames", "5", "--cast", "out/show.cast", "--png-dir", "frames", "--png-frame",
                 "2", "--quiet"},
                work, exe.c_str());
  ASSERT_GT(p.pid, 0);
  program_finish(&p, 60000);
  ASSERT_FALSE(p.timed_out);
  ASSERT_TRUE(WIFEXITED(p.status)) << p.status;
  EXPECT_EQ(WEXITSTATUS(p.status), 0) << p.err;
  EXPECT_NE(p.err.find("5 frames"), std::string::npos) << p.err;
  std::string cast;
  if (FILE *f = fopen((work + "/out/show.cast").c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) cast.append(buf, n);
    fclose(f);
  }
  EXPECT_EQ(cast.rfind("{\"version\": 2", 0), 0u) << cast.substr(0, 80);
  EXPECT_GE(std::count(cast.begin(), cast.end(), '\n'), 6);
  EXPECT_TRUE(fs::is_regular_file(work + "/frames/frame_000002.png"));
  std::vector<std::string> beside_data;
  for (const fs::directory_entry &e : fs::directory_iterator(installed))
    beside_data.push_back(e.path().filename().string());
  EXPECT_EQ(beside_data, std::vector<std::string>{"data"});
  std::vector<std::string> in_work;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(work))
    in_work.push_back(fs::relative(e.path(), work).string());
  std::sort(in_work.begin(), in_work.end());
  EXPECT_EQ(in_work, (std::vector<std::string>{"frames", "frames/frame_000002.png", "out",
                                               "out/show.cast"}));
  demo_test_remove_temp_dir();
}

}  // namespace
