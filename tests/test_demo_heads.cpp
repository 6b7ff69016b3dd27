// test_demo_heads.cpp -- the head-model sequence: motion table, pairs, restarts and resumption
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "tests/test_demo_local.h"
#include "textmode/textmode.h"

namespace {

// A small triangle facing the viewer (clockwise on the screen), 3 units either side of the
// model's origin.
const char *const TRIANGLE_R3D = "3\n0 -3 -3 0\n0 0 3 0\n0 3 -3 0\n1\n0 0 1 2\n";

const float SENTINEL = 1234.5f;

class DemoHeads : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_test_clear_queue();
    scene_reset();
    demo_frame = fx_frame_buffer();
    memset(demo_frame, 0, sizeof(Pixel) * FB_PIXELS);
    zbuf_clear();  // as the director does before every frame
    const std::string path = demo_test_temp_file("tri.r3d", TRIANGLE_R3D);
    for (int i = 0; i < MESH_COUNT; ++i) {
      ASSERT_EQ(mesh_load(path.c_str(), &meshes[i]), 1);
      mesh_set_colour(&meshes[i], i % 2 ? 0 : 255, i % 2 ? 0 : 255, 255);
      mesh_place(&meshes[i], SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL);
    }
    demo_test_remove_temp_dir();
  }
  void TearDown() override {
    demo_test_clear_queue();
    assets_free();
    scene_reset();
  }
  static bool untouched(int i) {
    return meshes[i].pos_x == SENTINEL && meshes[i].pos_y == SENTINEL;
  }
};

struct MotionCase {
  int32_t t;
  float a, z, s;
  bool ends;
  float tolerance;
};

TEST_F(DemoHeads, MotionFollowsTheTable) {
  const MotionCase cases[] = {
      {0, 25, 20, 0, false, 0},
      {4, 24, 20, 0, false, 0},
      {99, 1, 20, 0, false, 0},
      {100, 5, 20, 0, false, 0},
      // d = 38: d * d / 1500 is 0 in integers (not 0.963), so the depth is still 20.
      {138, 2.9084154f, 20, 0.4067078f, false, 1e-5f},
      {3100, 4.61f, 620, -0.19f, false, 0.01f},
      {3101, 4.66f, 620.4f, -0.18f, true, 0.01f},
  };
  for (const MotionCase &c : cases) {
    SCOPED_TRACE(c.t);
    heads_start = 7000;
    heads_pair = 1;
    heads_frame(7000 + c.t);
    const float tol = c.tolerance > 0 ? c.tolerance : 1e-6f;
    EXPECT_NEAR(meshes[0].pos_y, c.a - 7, tol);  // yu
    EXPECT_NEAR(meshes[1].pos_y, c.a - 7, tol);
    EXPECT_NEAR(meshes[4].pos_y, -c.a - 7, tol);  // yl
    EXPECT_NEAR(meshes[5].pos_y, -c.a - 7, tol);
    EXPECT_NEAR(meshes[0].pos_z, c.z, c.z == 620.4f ? 1e-3f : tol);
    EXPECT_NEAR(meshes[4].pos_z, c.z, c.z == 620.4f ? 1e-3f : tol);
    EXPECT_NEAR(meshes[0].angle_y, c.s, tol);
    EXPECT_NEAR(meshes[5].angle_y, c.s, tol);
    EXPECT_EQ(meshes[0].pos_x, 0.0f);
    EXPECT_EQ(meshes[0].angle_x, 0.0f);
    EXPECT_TRUE(untouched(2) && untouched(3));
    EXPECT_EQ(heads_start, c.ends ? -1 : 7000);
  }
}

// Pair n places meshes 2n-2 and 2n-1 at the upper height, then the jaw at the lower one; with
// pair 3 both placements fall on the jaw and the lower one stays. Other pairs touch nothing.
TEST_F(DemoHeads, PairsChooseTheirMeshes) {
  struct PairCase {
    int pair;
    int upper;  // first upper mesh, -1 for none
  };
  for (PairCase c : {PairCase{1, 0}, PairCase{2, 2}, PairCase{3, -1}, PairCase{0, -1},
                     PairCase{4, -1}, PairCase{15, -1}}) {
    SCOPED_TRACE(c.pair);
    for (int i = 0; i < MESH_COUNT; ++i)
      mesh_place(&meshes[i], SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL);
    memset(demo_frame, 0, sizeof(Pixel) * FB_PIXELS);
    zbuf_clear();
    heads_start = 500;
    heads_pair = c.pair;
    heads_frame(600);  // t = 100: yu = -2, yl = -12
    const bool drawn = c.pair >= 1 && c.pair <= 3;
    for (int i = 0; i < 4; ++i) {
      const bool upper = c.upper >= 0 && (i == c.upper || i == c.upper + 1);
      if (upper)
        EXPECT_FLOAT_EQ(meshes[i].pos_y, -2.0f) << i;
      else
        EXPECT_TRUE(untouched(i)) << i;
    }
    if (drawn) {
      EXPECT_FLOAT_EQ(meshes[4].pos_y, -12.0f);
      EXPECT_FLOAT_EQ(meshes[5].pos_y, -12.0f);
    } else {
      EXPECT_TRUE(untouched(4) && untouched(5));
    }
    int lit = 0;
    for (int i = 0; i < FB_PIXELS; ++i) lit += demo_frame[i].b != 0;
    EXPECT_EQ(lit > 0, drawn);
    EXPECT_EQ(heads_start, 500);
  }
}

// Drawn over the picture: the upper triangle's centre row shows the blue B mesh (drawn after
// the white one at the same depth), the background elsewhere stays.
TEST_F(DemoHeads, DrawsOverTheBackground) {
  for (int i = 0; i < FB_PIXELS; ++i) demo_frame[i] = Pixel{9, 99, 0, 0};
  heads_start = 1;
  heads_pair = 2;
  heads_frame(101);  // upper origin at y = -2: row 50 + 2 * 160 / 48 = 56.7
  const Pixel upper = demo_frame[56 * FB_WIDTH + 80];
  EXPECT_EQ(upper.r, 0);
  EXPECT_EQ(upper.b, 255);
  const Pixel corner = demo_frame[0];
  EXPECT_EQ(corner.g, 99);
}

TEST_F(DemoHeads, EventsStartRestartAndResume) {
  // A start at time 0 leaves heads_start at 0: idle, never drawn.
  demo_test_push(0x03, 0);
  demo_test_push(0x11, 0);
  scene_frame(0);
  scene_frame(40);
  EXPECT_EQ(heads_start, 0);
  EXPECT_TRUE(untouched(0));

  // Restart: a second event 1000 ms later begins again with its own pair.
  demo_test_push(0x11, 1000);
  scene_frame(1000);
  EXPECT_FLOAT_EQ(meshes[0].pos_y, 18.0f);
  demo_test_push(0x12, 2000);
  scene_frame(2000);
  EXPECT_EQ(heads_start, 2000);
  EXPECT_EQ(heads_pair, 2);
  EXPECT_FLOAT_EQ(meshes[2].pos_y, 18.0f);  // t = 0 of the new sequence
  EXPECT_FLOAT_EQ(meshes[4].pos_y, -32.0f);

  // Another scene: the sequence keeps its start but is not advanced.
  demo_test_push(0x05, 2050);
  scene_frame(2050);
  scene_frame(2500);
  EXPECT_EQ(heads_start, 2000);
  EXPECT_FLOAT_EQ(meshes[2].pos_y, 18.0f);

  // Back in scene 4 it resumes at the time since its start (t = 1300, d = 1200).
  demo_test_push(0x04, 3300);
  scene_frame(3300);
  EXPECT_NEAR(meshes[2].pos_z, 0.1 * (1200 * 1200 / 1500) + 20, 1e-3);
  EXPECT_EQ(heads_start, 2000);

  // Away again past its end: drawn once at the far position and ended in that call.
  demo_test_push(0x00, 3400);
  scene_frame(3400);
  demo_test_push(0x03, 9000);
  scene_frame(9000);  // t = 7000, d = 6900
  EXPECT_NEAR(meshes[2].pos_z, 0.1 * (6900 * 6900 / 1500) + 20, 1e-2);
  EXPECT_EQ(heads_start, -1);
}

// A sequence resumed so late that d * d leaves 32 bits just ends, placing nothing.
TEST_F(DemoHeads, VeryLateResumptionEnds) {
  for (int32_t t : {100 + 46340, 100 + 46341, 100 + 100000, 2000000000}) {
    SCOPED_TRACE(t);
    for (int i = 0; i < MESH_COUNT; ++i)
      mesh_place(&meshes[i], SENTINEL, SENTINEL, SENTINEL, SENTINEL, SENTINEL);
    heads_start = 10;
    heads_pair = 1;
    heads_frame(10 + t);
    EXPECT_EQ(heads_start, -1);
    if (t - 100 > 46340) {
      EXPECT_TRUE(untouched(0) && untouched(4));
    }
  }
}

// Empty meshes (a model that failed to load) are skipped; the sequence still runs and ends.
TEST_F(DemoHeads, EmptyMeshesAreSkipped) {
  assets_free();
  heads_start = 10;
  heads_pair = 1;
  heads_frame(200);
  for (int i = 0; i < FB_PIXELS; ++i) ASSERT_EQ(demo_frame[i].b, 0);
  heads_frame(10 + 3101);
  EXPECT_EQ(heads_start, -1);
}

}  // namespace
