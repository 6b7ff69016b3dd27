// test_demo_main.cpp -- the program's entry and frame loop on the null console and clock
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "sound/snd.h"
#include "demo/sys.h"
#include "demo/sys_null.h"
#include "tests/test_demo_local.h"
#include "textmode/textmode.h"
#include "textmode/con/tm_con_null.h"

// The program's main, built into this test under another name.
int quartz_main(int argc, char **argv);

namespace {

class DemoMain : public ::testing::Test {
 protected:
  void SetUp() override {
    // No device and no sound thread: the soundtrack loads but sends nothing on its own.
    snd_select_output(SND_OUTPUT_OFFLINE);
    tmcon_null_reset();
    sys_null_reset();
    sys_null_set_ticks(123456);
    demo_test_clear_queue();
    scene_reset();
  }
  void TearDown() override {
    demo_test_clear_queue();
    scene_reset();
  }
};

TEST_F(DemoMain, StartsUpRunsUntilEscapeAndTearsDownInOrder) {
  // Two keys that are not Escape, one of them a two-code key, then Escape.
  sys_null_push_key('x');
  sys_null_push_key_pair(224, 72);
  sys_null_push_key(27);
  EXPECT_EQ(quartz_main(0, nullptr), 0);
  EXPECT_EQ(tmcon_null_write_count(), 4);  // one frame per code read
  // 60 frames a second: the loop slept between frames, and after the last one not at all.
  EXPECT_EQ(demo_time, 50);
  EXPECT_EQ(sys_null_sleeps(), 3);
  EXPECT_STREQ(tmcon_null_title(), DEMO_TITLE);

  // The show asks for the whole window: its title, the grid's size, full screen.
  const TmConDisplay *d = tmcon_null_display();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->columns, 80);
  EXPECT_EQ(d->rows, 50);
  EXPECT_EQ(d->size_window, 1);
  EXPECT_EQ(d->full_screen, 1);
  EXPECT_EQ(tmcon_null_open_count(), 1);
  // The console is given back at the end: its own screen shown, its cursor visible, nothing
  // left open.
  EXPECT_EQ(tmcon_null_shown(), 0);
  EXPECT_EQ(tmcon_null_taken(), 0);
  EXPECT_EQ(tmcon_null_cursor_visible(), 1);
  for (const Image &img : title_frames) EXPECT_EQ(img.pixels, nullptr);  // assets released
}

// The closing event, queued once the show has started (at its first clock reading), as the
// soundtrack would report it.
void push_closing_once(void *user) {
  int *left = (int *)user;
  if (*left > 0 && --*left == 0) demo_test_push(0x0E, 0);
}

// The closing scene ends the loop after its frame; a key other than Escape in that frame clears
// the request, so the loop ends one frame later. Whatever was queued before the start is gone.
TEST_F(DemoMain, ClosingSceneEndsTheLoop) {
  int left = 1;
  demo_test_push(0x21, 0);
  sys_null_on_ticks(push_closing_once, &left);
  EXPECT_EQ(quartz_main(0, nullptr), 0);
  EXPECT_EQ(tmcon_null_write_count(), 1);
  EXPECT_LE(scene_state()->noise_band_until, 0);

  tmcon_null_reset();
  scene_reset();
  left = 1;
  sys_null_push_key('q');
  EXPECT_EQ(quartz_main(0, nullptr), 0);
  EXPECT_EQ(tmcon_null_write_count(), 2);
}

// The loop paces itself on the clock: frame k starts at k * 1000 / fps ms, across the clock's
// wrap too; at 0 frames a second it never sleeps and every frame has the same time.
TEST_F(DemoMain, FramesFollowTheClockAtTheChosenRateAcrossItsWrap) {
  struct Case {
    const char *name;
    const char *env;  // QM_FPS, or null
    std::vector<const char *> args;
    uint32_t start;
    std::vector<int32_t> times;  // of the frames, in order
  } cases[] = {
      {"default", nullptr, {}, 123456, {0, 16, 33, 50, 66}},
      {"across the wrap", nullptr, {}, 0xFFFFFFE0u, {0, 16, 33, 50, 66}},
      {"QM_FPS", "25", {}, 0xFFFFFFFFu, {0, 40, 80, 120, 160}},
      {"option over QM_FPS", "5", {"--fps", "1000"}, 7, {0, 1, 2, 3, 4}},
      {"back to back", nullptr, {"--fps", "0"}, 0xFFFFFFF0u, {0, 0, 0, 0, 0}},
      {"QM_FPS=0", "0", {}, 99, {0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tmcon_null_reset();
    sys_null_reset();
    sys_null_set_ticks(c.start);
    scene_reset();
    if (c.env) setenv("QM_FPS", c.env, 1);
    for (size_t k = 0; k + 1 < c.times.size(); ++k) sys_null_push_key('x');
    sys_null_push_key(27);
    std::vector<char *> argv = {(char *)"quartz-mirage"};
    for (const char *a : c.args) argv.push_back((char *)a);
    argv.push_back(nullptr);
    EXPECT_EQ(quartz_main((int)argv.size() - 1, argv.data()), 0);
    unsetenv("QM_FPS");
    EXPECT_EQ(tmcon_null_write_count(), (int)c.times.size());
    EXPECT_EQ(demo_time, c.times.back());
    const bool paced = c.times.back() != 0;
    EXPECT_EQ(sys_null_sleeps(), paced ? (int)c.times.size() - 1 : 0);
    EXPECT_EQ(sys_null_slept_ms(), (uint64_t)c.times.back());
    EXPECT_EQ(sys_ticks_ms() - c.start, (uint32_t)c.times.back());
  }
}

// The command line is settled before anything else: the console is never touched.
TEST_F(DemoMain, CommandLineAnswersOrRefusesWithoutTouchingTheConsole) {
  struct Case {
    std::vector<const char *> args;
    int status;
    const char *out;  // start of standard output
    const char *err;  // part of standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: quartz-mirage", ""},
      {{"--version"}, 0, "quartz-mirage " QM_VERSION "\n", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"show"}, 2, "", "unknown argument 'show'"},
      {{"--version", "--bogus"}, 0, "quartz-mirage " QM_VERSION "\n", ""},
      {{"-"}, 2, "", "unknown argument '-'"},
      {{"--fps"}, 2, "", "--fps needs a whole number from 0 to 1000"},
      {{"--fps", "-1"}, 2, "", "--fps needs a whole number"},
      {{"--fps", "1001"}, 2, "", "--fps needs a whole number"},
      {{"--fps", "60x"}, 2, "", "--fps needs a whole number"},
      {{"--fps", "30", "--help"}, 0, "Usage: quartz-mirage", ""},
      {{"--fps=30", "--help"}, 0, "Usage: quartz-mirage", ""},
      {{"--fps=abc"}, 2, "", "--fps needs a whole number from 0 to 1000, not 'abc'"},
      {{"--cells"}, 2, "", "--cells needs auto, wide or narrow"},
      {{"--cells", "square"}, 2, "", "--cells needs auto, wide or narrow, not 'square'"},
      {{"--cells=narrow", "--help"}, 0, "Usage: quartz-mirage", ""},
      {{"--help=1"}, 2, "", "option '--help' takes no value"},
      {{"--vers"}, 0, "quartz-mirage " QM_VERSION "\n", ""},
      {{"show", "--version"}, 2, "", "unknown argument 'show'"},
      {{"--", "--version"}, 2, "", "unknown argument '--version'"},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv = {(char *)"quartz-mirage"};
    for (const char *a : c.args) argv.push_back((char *)a);
    argv.push_back(nullptr);
    tmcon_null_reset();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = quartz_main((int)argv.size() - 1, argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.args[0];
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << c.args[0] << ": " << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << c.args[0] << ": " << err;
    EXPECT_EQ(tmcon_null_open_count(), 0) << c.args[0];
    EXPECT_EQ(tmcon_null_write_count(), 0) << c.args[0];
    // The help fits an 80-column terminal without wrapping.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_LE(end - at, 79u) << out.substr(at, end - at);
  }
  // The frame rate and the cell form from the environment are checked as strictly.
  const struct {
    const char *name, *value, *err;
  } envs[] = {{"QM_FPS", "fast", "QM_FPS must be a whole number"},
              {"QM_CELLS", "tall", "QM_CELLS must be auto, wide or narrow, not 'tall'"}};
  for (const auto &e : envs) {
    setenv(e.name, e.value, 1);
    tmcon_null_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(quartz_main(0, nullptr), 2) << e.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(e.err), std::string::npos) << e.name;
    EXPECT_EQ(tmcon_null_open_count(), 0) << e.name;
    unsetenv(e.name);
  }
}

// Started where no data is (and with none installed), the show says so and ends before it
// takes over the console; the working directory stays where it was.
TEST_F(DemoMain, MissingDataIsReportedBeforeTheConsoleIsTaken) {
  char dir[] = "/tmp/qm-nodata-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  testing::internal::CaptureStderr();
  const int status = quartz_main(0, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  ASSERT_EQ(chdir(here), 0);
  rmdir(dir);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("data is missing"), std::string::npos) << err;
  EXPECT_STREQ(after, dir);
  EXPECT_EQ(tmcon_null_open_count(), 0);
}

// The data is found in a folder named as the installed one when the working directory has
// none; the catalogue is then given that folder, and the working directory stays where it was.
TEST_F(DemoMain, DataIsFoundInTheInstalledFolder) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char dir[] = "/tmp/qm-elsewhere-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const char *const parents[] = {nullptr, "", "/nonexistent/quartz", here};
  char found[SHOW_MAX_PATH];
  EXPECT_EQ(assets_find_data(parents, 4, found, sizeof found), 1);
  EXPECT_EQ(std::string(found), std::string(here) + "/data");
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, dir);
  EXPECT_EQ(assets_find_data(parents, 3, found, sizeof found), 0);
  EXPECT_STREQ(found, "");
  // A path that does not fit is not found.
  EXPECT_EQ(assets_find_data(parents, 4, found, strlen(here) + 5), 0);
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, dir);
  ASSERT_EQ(chdir(here), 0);
  rmdir(dir);
}

// The one look for the data that every program makes, from a folder without data/: an installed
// folder with a damaged data/ is named with its file; none at all is told as missing data, in
// the program's name and naming the installed folder. Nothing changes the working directory.
TEST_F(DemoMain, LocateNamesTheProgramAndWhatIsWrong) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const std::string installed = demo_test_temp_dir() + "/installed";
  ASSERT_TRUE(demo_test_link_data(installed, true));
  ASSERT_EQ(remove((installed + "/data/greetz4353x56.raw").c_str()), 0);
  const std::string empty = demo_test_temp_dir() + "/empty";
  mkdir(empty.c_str(), 0755);
  ASSERT_EQ(chdir(empty.c_str()), 0);
  const struct {
    const char *build_parent;
    int found;
    std::string err;
  } cases[] = {
      {installed.c_str(), 0, "quartz-test: " + installed + "/data/greetz4353x56.raw is missing\n"},
      {"/nonexistent/quartz", 0,
       "quartz-test: the show's data is missing: neither data/ below the working\n"
       "directory nor the installed folder /nonexistent/quartz/data holds its pictures, models "
       "and\nsoundtrack. Run it from the build folder, or install it with cmake --install.\n"},
      {here, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.build_parent);
    char dir[SHOW_MAX_PATH];
    testing::internal::CaptureStderr();
    EXPECT_EQ(assets_locate("quartz-test", c.build_parent, "no/such/folder", dir, sizeof dir),
              c.found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(std::string(dir), c.found ? std::string(here) + "/data" : std::string());
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(std::string(now), empty);
  }
  ASSERT_EQ(chdir(here), 0);
  demo_test_remove_temp_dir();
}

// One file of the data damaged: a picture cut to half its size, a model of one byte, the
// soundtrack cut to its first 1000 bytes, a model grown past 64 MiB (a sparse file: refused
// before anything reads it). The show names the file and what is wrong: the picture, the
// soundtrack and the huge model before it takes the console (a soundtrack that cannot be played
// would leave a timeline that never moves), the model once it has given the console back,
// after playing without it. Status 1 each time.
TEST_F(DemoMain, DamagedFilesAreNamed) {
  struct Case {
    const char *file;
    long keep;  // bytes of the generated file kept; -1: grown to SHOW_MAX_FILE_BYTES + 1
    const char *message;
    bool plays;
  } cases[] = {
      {"data/titleFull3frame160x100.raw", 32000,
       "quartz-mirage: data/titleFull3frame160x100.raw is shorter than its picture\n", false},
      {"data/fox_A.r3d", 1,
       "quartz-mirage: data/fox_A.r3d could not be loaded; the show went on without it\n", true},
      {SOUNDTRACK_PATH, 1000,
       "quartz-mirage: " SOUNDTRACK_PATH " is not a module that can be played\n", false},
      {"data/hed_B.r3d", -1, "quartz-mirage: data/hed_B.r3d is larger than 64 MiB\n", false},
  };
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string root = demo_test_temp_dir() + "/damaged";
    ASSERT_TRUE(demo_test_link_data(root, true));
    const std::string path = root + "/" + c.file;
    std::string bytes(c.keep > 0 ? c.keep : 64, '\0');
    FILE *f = fopen(c.file, "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(&bytes[0], 1, bytes.size(), f), bytes.size());
    fclose(f);
    ASSERT_EQ(remove(path.c_str()), 0);
    f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (c.keep < 0) {
      ASSERT_EQ(truncate(path.c_str(), (off_t)SHOW_MAX_FILE_BYTES + 1), 0);
    }

    ASSERT_EQ(chdir(root.c_str()), 0);
    tmcon_null_reset();
    sys_null_push_key(27);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = quartz_main(0, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(here), 0);
    demo_test_remove_temp_dir();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, c.message);
    if (c.plays) {
      EXPECT_GE(tmcon_null_write_count(), 1);
      EXPECT_EQ(tmcon_null_shown(), 0) << "the console is given back";
    } else {
      EXPECT_EQ(tmcon_null_open_count(), 0) << "the console was touched";
    }
  }
}

}  // namespace
