// test_demo_assets.cpp -- the asset catalogue: slots, sizes and colours, empty slots, bad files
#include <stdio.h>
#include <string.h>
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
  if (assets_check() != nullptr) GTEST_SKIP() << "generated data missing: " << assets_check();
  tm_rand_reset();
  testing::internal::CaptureStdout();
  assets_load();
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
  EXPECT_STREQ(assets_check(), "data/titleFull0frame160x100.raw");
  testing::internal::CaptureStdout();
  assets_load();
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
  for (uint8_t p : {0x00, 0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x04, 0x20, 0x21, 0x22, 0x24,
                    0x25, 0x26, 0x27, 0x28, 0x05, 0x0E}) {
    demo_test_push(p, t);
    for (int i = 0; i < 3; ++i, t += 40) {
      demo_time = t;
      scene_frame(t);
    }
  }
  EXPECT_EQ(quit_requested, 1);
}

}  // namespace
