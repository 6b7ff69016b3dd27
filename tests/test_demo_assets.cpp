// test_demo_assets.cpp -- the asset catalogue: slots, sizes and colours, empty slots, bad files
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "tests/test_demo_local.h"
#include "textmode/textmode.h"

namespace {

bool image_empty(const Image &img) {
  return img.width == 0 && img.height == 0 && img.pixels == nullptr;
}

bool mesh_empty(const Mesh &m) {
  return m.vertex_count == 0 && m.face_count == 0 && m.vertices == nullptr && m.faces == nullptr;
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The generated data in data/ beside the tests.
TEST(DemoCatalogue, LoadsEverySlotWithItsSizeAndColour) {
  if (assets_check(DATA_DIR) != nullptr)
    GTEST_SKIP() << "generated data missing: " << assets_check(DATA_DIR);
  tm_rand_reset();
  testing::internal::CaptureStdout();
  assets_load(DATA_DIR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no loader message

  for (int i = 0; i < TITLE_FRAME_COUNT; ++i) {
    EXPECT_EQ(title_frames[i].width, 160) << i;
    EXPECT_EQ(title_frames[i].height, 100) << i;
    EXPECT_NE(title_frames[i].pixels, nullptr);
  }
  EXPECT_EQ(greetz_strip.width, 4353);
  EXPECT_EQ(greetz_strip.height, 56);
  EXPECT_EQ(credits_strip.width, 1616);
  EXPECT_EQ(credits_strip.height, 56);
  for (int i = 0; i < TEXTURE_COUNT; ++i) {
    const int side = (i == 6 || i == 7) ? 32 : 64;
    EXPECT_EQ(textures[i].width, side) << i;
    EXPECT_EQ(textures[i].height, side) << i;
    EXPECT_NE(textures[i].pixels, nullptr);
  }
  // Mesh loading is the only draw from the generator here: three values per face.
  long faces = 0;
  for (int i = 0; i < MESH_COUNT; ++i) {
    const Mesh &m = meshes[i];
    ASSERT_GT(m.face_count, 0) << i;
    faces += m.face_count;
    const uint8_t blue = 255, rg = i % 2 == 0 ? 255 : 0;
    for (int f = 0; f < m.face_count; ++f) {
      ASSERT_EQ(m.faces[f].r, rg) << i << " face " << f;
      ASSERT_EQ(m.faces[f].g, rg) << i << " face " << f;
      ASSERT_EQ(m.faces[f].b, blue) << i << " face " << f;
    }
  }
  const uint32_t after_load = tm_rand_state();
  tm_rand_reset();
  for (long i = 0; i < 3 * faces; ++i) tm_rand();
  EXPECT_EQ(tm_rand_state(), after_load);

  assets_free();
  for (const Image &img : title_frames) EXPECT_TRUE(image_empty(img));
  EXPECT_TRUE(image_empty(greetz_strip));
  EXPECT_TRUE(image_empty(credits_strip));
  for (const Image &img : textures) EXPECT_TRUE(image_empty(img));
  for (const Mesh &m : meshes) EXPECT_TRUE(mesh_empty(m));
  assets_free();  // a second release is harmless
  for (const Mesh &m : meshes) EXPECT_TRUE(mesh_empty(m));
}

// A data folder with one short picture, one good model and nothing else: the loaders speak,
// the catalogue goes on, and the whole timeline then runs over what there is.
class DemoCatalogueBadData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    const std::string root = demo_test_temp_dir() + "/bad-data";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/data").c_str(), 0755);
    ASSERT_EQ(chdir(root.c_str()), 0);
    for (const char *f : {"data/titleFull0frame160x100.raw", "data/hed_A.r3d"}) remove(f);
    FILE *f = fopen("data/titleFull0frame160x100.raw", "wb");
    ASSERT_NE(f, nullptr);
    fwrite("\x10\x20\x30\x40\x50", 1, 5, f);  // five bytes of a 64000-byte picture
    fclose(f);
    f = fopen("data/hed_A.r3d", "wb");
    ASSERT_NE(f, nullptr);
    fputs("3\n0 -3 -3 0\n0 0 3 0\n0 3 -3 0\n1\n0 0 1 2\n", f);
    fclose(f);
  }
  void TearDown() override {
    assets_free();
    scene_reset();
    demo_test_clear_queue();
    ASSERT_EQ(chdir(cwd_), 0);
    demo_test_remove_temp_dir();
  }
  char cwd_[4096];
};

TEST_F(DemoCatalogueBadData, MissingAndShortFilesGiveTheLoadersMessagesAndTheShowGoesOn) {
  const char *why = nullptr;
  EXPECT_STREQ(assets_check_why(DATA_DIR, &why), "titleFull0frame160x100.raw");
  EXPECT_STREQ(why, "is shorter than its picture");
  testing::internal::CaptureStdout();
  // The first file that did not load whole is named; the show itself does not look.
  EXPECT_STREQ(assets_load(DATA_DIR), "titleFull0frame160x100.raw");
  const std::string out = testing::internal::GetCapturedStdout();
  // 18 pictures and 5 models cannot be opened; the short picture is not reported.
  EXPECT_EQ(count_of(out, "EEEEEEEEEEEK!!!     file not found!!"), 18 + 5);
  EXPECT_EQ(out.find('\n'), std::string::npos);

  ASSERT_EQ(title_frames[0].width, 160);
  ASSERT_NE(title_frames[0].pixels, nullptr);
  EXPECT_EQ(title_frames[0].pixels[0].r, 0x10);
  EXPECT_EQ(title_frames[0].pixels[1].r, 0x50);
  EXPECT_EQ(meshes[0].face_count, 1);
  EXPECT_EQ(meshes[0].faces[0].g, 255);
  for (int i = 1; i < MESH_COUNT; ++i) EXPECT_TRUE(mesh_empty(meshes[i])) << i;

  // Every scene, head pair and effect over these slots.
  demo_frame = fx_frame_buffer();
  scene_reset();
  tm_rand_reset();
  int32_t t = 1000;
  for (uint8_t p : {0x00, 0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x04, 0x20, 0x21, 0x22, 0x24, 0x25,
                    0x26, 0x27, 0x28, 0x05, 0x0E}) {
    demo_test_push(p, t);
    for (int i = 0; i < 3; ++i, t += 40) scene_frame(t);
  }
  EXPECT_EQ(quit_requested, 1);
}

// Every file of the catalogue written with a mark of its own: picture n (in loading order)
// has the bytes n + 1 in its first pixel and 200 - n in its last, model n has 3 + n vertices.
// Each slot must then hold its own file, at its own size. The files sit in a data folder away
// from the working directory, which the catalogue never changes.
class DemoCatalogueSlots : public ::testing::Test {
 protected:
  struct Picture {
    const char *name;
    int width, height;
    Image *slot;
  };
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    mkdir((demo_test_temp_dir() + "/slots").c_str(), 0755);
    dir_ = demo_test_temp_dir() + "/slots/" DATA_DIR;
    mkdir(dir_.c_str(), 0755);
  }
  void TearDown() override {
    assets_free();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, cwd_);
    demo_test_remove_temp_dir();
  }
  // The path of a file of the catalogue in the folder.
  std::string at(const char *name) const { return dir_ + "/" + name; }
  void write_picture(const Picture &p, int mark) const {
    std::string bytes((size_t)p.width * p.height * 4, '\0');
    for (int c = 0; c < 4; ++c) {
      bytes[c] = (char)(mark + 1);
      bytes[bytes.size() - 4 + c] = (char)(200 - mark);
    }
    FILE *f = fopen(at(p.name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void write_model(const char *name, int vertices) const {
    FILE *f = fopen(at(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%d\n", vertices);
    for (int v = 0; v < vertices; ++v) fprintf(f, "%d %d %d 5\n", v, v % 3, v / 3);
    fprintf(f, "1\n0 0 1 2\n");
    fclose(f);
  }
  char cwd_[4096];
  std::string dir_;
};

TEST_F(DemoCatalogueSlots, EachFileLandsInItsSlot) {
  const Picture pictures[] = {
      {"titleFull0frame160x100.raw", 160, 100, &title_frames[0]},
      {"titleFull1frame160x100.raw", 160, 100, &title_frames[1]},
      {"titleFull2frame160x100.raw", 160, 100, &title_frames[2]},
      {"titleFull3frame160x100.raw", 160, 100, &title_frames[3]},
      {"titleFull4frame160x100.raw", 160, 100, &title_frames[4]},
      {"titleFull5frame160x100.raw", 160, 100, &title_frames[5]},
      {"titleFull6frame160x100.raw", 160, 100, &title_frames[6]},
      {"titleFull7frame160x100.raw", 160, 100, &title_frames[7]},
      {"greetz4353x56.raw", 4353, 56, &greetz_strip},
      {"credzColor1616x56.raw", 1616, 56, &credits_strip},
      {"carrot64x64.raw", 64, 64, &textures[0]},
      {"carrot64x64_2.raw", 64, 64, &textures[1]},
      {"bunny64x64.raw", 64, 64, &textures[2]},
      {"bunny64x64_2.raw", 64, 64, &textures[3]},
      {"honeyBlue64x64.raw", 64, 64, &textures[4]},
      {"honeyOrange64x64.raw", 64, 64, &textures[5]},
      {"barz32x32_2.raw", 32, 32, &textures[6]},
      {"barz32x32.raw", 32, 32, &textures[7]},
      {"flowerYellowGrandMa64x64.raw", 64, 64, &textures[8]},
  };
  const char *const models[MESH_COUNT] = {"hed_A.r3d", "hed_B.r3d", "fox_A.r3d",
                                          "fox_B.r3d", "jaw_A.r3d", "jaw_B.r3d"};
  int mark = 0;
  for (const Picture &p : pictures) write_picture(p, mark++);
  for (int i = 0; i < MESH_COUNT; ++i) write_model(models[i], 3 + i);
  EXPECT_EQ(assets_check(dir_.c_str()), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(assets_load(dir_.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  mark = 0;
  for (const Picture &p : pictures) {
    SCOPED_TRACE(p.name);
    const Image &img = *p.slot;
    ASSERT_EQ(img.width, p.width);
    ASSERT_EQ(img.height, p.height);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.pixels[0].r, mark + 1);
    EXPECT_EQ(img.pixels[0].a, mark + 1);
    EXPECT_EQ(img.pixels[p.width * p.height - 1].b, 200 - mark);
    ++mark;
  }
  for (int i = 0; i < MESH_COUNT; ++i) EXPECT_EQ(meshes[i].vertex_count, 3 + i) << models[i];
}

// The check before the show uses the model loader's parser: a model that it would drop, a
// FIFO or a folder in place of a file are named with the reason, and nothing is opened that
// could wait (a FIFO without a writer would hold open() for ever; an alarm ends the test).
TEST_F(DemoCatalogueSlots, CheckNamesFilesTheShowCannotUse) {
  const char *const models[MESH_COUNT] = {"hed_A.r3d", "hed_B.r3d", "fox_A.r3d",
                                          "fox_B.r3d", "jaw_A.r3d", "jaw_B.r3d"};
  for (const char *p :
       {"titleFull0frame160x100.raw", "titleFull1frame160x100.raw", "titleFull2frame160x100.raw",
        "titleFull3frame160x100.raw", "titleFull4frame160x100.raw", "titleFull5frame160x100.raw",
        "titleFull6frame160x100.raw", "titleFull7frame160x100.raw"})
    write_picture(Picture{p, 160, 100, nullptr}, 0);
  write_picture(Picture{"greetz4353x56.raw", 4353, 56, nullptr}, 0);
  write_picture(Picture{"credzColor1616x56.raw", 1616, 56, nullptr}, 0);
  for (const char *p :
       {"carrot64x64.raw", "carrot64x64_2.raw", "bunny64x64.raw", "bunny64x64_2.raw",
        "honeyBlue64x64.raw", "honeyOrange64x64.raw", "flowerYellowGrandMa64x64.raw"})
    write_picture(Picture{p, 64, 64, nullptr}, 0);
  write_picture(Picture{"barz32x32_2.raw", 32, 32, nullptr}, 0);
  write_picture(Picture{"barz32x32.raw", 32, 32, nullptr}, 0);
  for (int i = 0; i < MESH_COUNT; ++i) write_model(models[i], 3);
  ASSERT_EQ(assets_check(dir_.c_str()), nullptr);

  struct Case {
    const char *content;  // a model's text; null: a FIFO; "" : a folder
    const char *why;
  } cases[] = {
      {"3\n0 0 0 0\n0 1 0 0\n0 0 1 0\n1\n0 0 1 3\n", "is not a valid model"},  // index 3 of 3
      {"3\n0 0 0 0\n0 1 0 0\n0 0 1 0\n2\n0 0 1 2\n", "is not a valid model"},  // cut short
      {"x", "is not a valid model"},
      {nullptr, "is not a regular file"},
      {"", "is not a regular file"},
  };
  FILE *song = fopen(at(SOUNDTRACK_FILE).c_str(), "wb");
  const std::string parent = demo_test_temp_dir() + "/slots";
  const char *const parents[] = {parent.c_str()};
  ASSERT_NE(song, nullptr);
  fputs("a module", song);
  fclose(song);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    const std::string model = at(models[3]);
    ASSERT_EQ(remove(model.c_str()), 0);
    if (c.content == nullptr) {
      ASSERT_EQ(mkfifo(model.c_str(), 0644), 0);
    } else if (c.content[0] == '\0') {
      ASSERT_EQ(mkdir(model.c_str(), 0755), 0);
    } else {
      FILE *f = fopen(model.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(c.content, f);
      fclose(f);
    }
    alarm(30);
    const char *why = nullptr;
    EXPECT_STREQ(assets_check_why(dir_.c_str(), &why), models[3]);
    EXPECT_STREQ(why, c.why);
    // The show itself still takes this folder for its data when only the model's content is
    // bad: the loader meets it and the slot stays empty. A FIFO or a folder is not its data.
    const bool content_only = strcmp(c.why, "is not a valid model") == 0;
    // Looked for from a folder without data/, with the folder's parent named as an installed
    // one is.
    char found[SHOW_MAX_PATH];
    ASSERT_EQ(chdir(demo_test_temp_dir().c_str()), 0);
    EXPECT_EQ(assets_find_data(parents, 1, found, sizeof found), content_only ? 1 : 0);
    ASSERT_EQ(chdir(cwd_), 0);
    EXPECT_STREQ(found, content_only ? dir_.c_str() : "");
    alarm(0);
  }
  ASSERT_EQ(rmdir(at(models[3]).c_str()), 0);
  write_model(models[3], 3);
  EXPECT_EQ(assets_check(dir_.c_str()), nullptr);
}

}  // namespace
