// test_demo_scene.cpp -- the scene director: events, scenes, strips and timed effects
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "tests/test_demo_local.h"
#include "textmode/textmode.h"

namespace {

// Title picture i: uniform (10 i + 5, 200, 7). Strips: column c encoded as
// (1 + c % 250, 1 + c / 250, 255) with full alpha, which the blend turns into
// (c % 250, c / 250, 254).
class DemoScene : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_test_clear_queue();
    scene_reset();
    tm_rand_reset();
    demo_frame = fx_frame_buffer();
    memset(demo_frame, 0, sizeof(Pixel) * FB_PIXELS);
    for (int i = 0; i < TITLE_FRAME_COUNT; ++i)
      demo_test_fill(&title_frames[i], 160, 100, Pixel{(unsigned char)(10 * i + 5), 200, 7, 255});
    demo_test_strip(&credits_strip, 1616);
    demo_test_strip(&greetz_strip, 4353);
  }
  void TearDown() override {
    demo_test_clear_queue();
    assets_free();
    scene_reset();
  }

  static Pixel at(int x, int y) { return demo_frame[y * FB_WIDTH + x]; }
  static bool frame_is_title(int i) {
    return memcmp(demo_frame, title_frames[i].pixels, sizeof(Pixel) * FB_PIXELS) == 0;
  }
};

struct Step {
  int32_t t;
  std::vector<uint8_t> events;
};

struct StateCase {
  const char *name;
  std::vector<Step> steps;
  int scene_type;
  int scene_start;
  int title_frame;
  int quit;
};

TEST_F(DemoScene, SceneEventsStepTitleAndSwitchScenes) {
  const StateCase cases[] = {
      {"no events", {{0, {}}, {40, {}}, {80, {}}}, 0, 0, 0, 0},
      {"three 0x00 in scene 0", {{10, {0x00}}, {20, {0x00}}, {30, {0x00}}}, 0, 30, 3, 0},
      {"three 0x00 in one frame", {{50, {0x00, 0x00, 0x00}}}, 0, 50, 3, 0},
      {"title stops at 7", {{5, std::vector<uint8_t>(9, 0x00)}}, 0, 5, 7, 0},
      {"0x02 then 0x00 shows picture 0",
       {{5, {0x00, 0x00}}, {9, {0x02}}, {12, {0x00}}},
       0,
       12,
       0,
       0},
      {"credits keep the title picture", {{5, {0x00, 0x00}}, {700, {0x01}}}, 1, 700, 2, 0},
      {"0x00 after credits restarts the title",
       {{5, {0x00}}, {7, {0x01}}, {9, {0x00}}},
       0,
       9,
       0,
       0},
      {"silent scene", {{300, {0x05}}}, 5, 300, 0, 0},
      {"closing scene", {{900, {0x0E}}}, 14, 900, 0, 1},
      {"ignored bytes", {{100, {0x23, 0x29, 0x35, 0x47, 0xFF}}}, 0, 0, 0, 0},
  };
  for (const StateCase &c : cases) {
    SCOPED_TRACE(c.name);
    scene_reset();
    for (const Step &s : c.steps) {
      for (uint8_t p : s.events) demo_test_push(p, s.t);
      scene_frame(s.t);
    }
    const SceneState *st = scene_state();
    EXPECT_EQ(st->scene_type, c.scene_type);
    EXPECT_EQ(st->scene_start, c.scene_start);
    EXPECT_EQ(st->title_frame, c.title_frame);
    EXPECT_EQ(quit_requested, c.quit);
    if (c.scene_type == 0) {
      EXPECT_TRUE(frame_is_title(c.title_frame));
    }
  }
}

// Bytes outside the table leave every field and the generator alone.
TEST_F(DemoScene, IgnoredBytesChangeNothing) {
  scene_frame(10);
  const SceneState before = *scene_state();
  const uint32_t rand_before = tm_rand_state();
  for (uint8_t p : {0x23, 0x29, 0x2F, 0x35, 0x3F, 0x80, 0xFF}) demo_test_push(p, 20);
  scene_frame(20);
  EXPECT_EQ(memcmp(&before, scene_state(), sizeof before), 0);
  EXPECT_EQ(tm_rand_state(), rand_before);
  SceneEffects e;
  scene_effects(20, &e);
  EXPECT_FALSE(e.grain || e.warp || e.flash || e.noise || e.block_blur || e.block_invert ||
               e.fade || e.swell);
  EXPECT_EQ(heads_start, -1);
}

TEST_F(DemoScene, ClosingSceneDrawsNothingAndRequestsQuit) {
  demo_test_push(0x00, 0);
  scene_frame(0);  // title 1 on screen
  demo_test_push(0x0E, 500);
  scene_frame(500);
  EXPECT_EQ(quit_requested, 1);
  EXPECT_TRUE(frame_is_title(1));  // the previous picture stays
  quit_requested = 0;
  scene_frame(540);
  EXPECT_EQ(quit_requested, 1);  // set again for as long as the scene is current
}

// Strip columns: picture column x shows strip column x - left, the title elsewhere.
TEST_F(DemoScene, CreditStripScrollsOneColumnPer12ms) {
  demo_test_push(0x01, 1000);
  scene_frame(1000);
  EXPECT_EQ(at(99, 40).b, 7);   // left of the strip: the title
  EXPECT_EQ(at(100, 40).r, 0);  // strip column 0 at column 100
  EXPECT_EQ(at(100, 40).b, 254);
  EXPECT_EQ(at(100, 21).b, 7);    // above the strip
  EXPECT_EQ(at(100, 22).b, 254);  // rows 22..77
  EXPECT_EQ(at(100, 77).b, 254);
  EXPECT_EQ(at(100, 78).b, 7);

  scene_frame(1600);  // 600 ms: left edge at column 50
  EXPECT_EQ(at(49, 30).b, 7);
  EXPECT_EQ(at(50, 30).r, 0);
  EXPECT_EQ(at(159, 30).r, 109);

  scene_frame(1000 + 11);  // 11 ms: not yet moved
  EXPECT_EQ(at(100, 30).r, 0);
  scene_frame(1000 + 12);
  EXPECT_EQ(at(99, 30).r, 0);
  EXPECT_EQ(at(100, 30).r, 1);

  scene_frame(1000 + (100 + 1616) * 12);  // wholly gone
  EXPECT_TRUE(frame_is_title(0));
}

TEST_F(DemoScene, GreetingsStripEntersAfter161Steps) {
  demo_test_push(0x02, 2000);
  scene_frame(2000);
  const int32_t edge = 2000 + 161 * 8;
  scene_frame(edge - 1);  // offset 160: still right of the picture
  for (int y = 22; y < 78; ++y) EXPECT_NE(at(159, y).b, 254) << y;
  scene_frame(edge);  // offset 161: strip column 0 in picture column 159
  EXPECT_EQ(at(159, 40).r, 0);
  EXPECT_EQ(at(159, 40).g, 0);
  EXPECT_EQ(at(159, 40).b, 254);
  EXPECT_NE(at(158, 40).b, 254);
  scene_frame(edge + 8 * 400);  // 400 steps on: strip column 400 in picture column 159
  EXPECT_EQ(at(159, 40).r, 400 % 250);
  EXPECT_EQ(at(159, 40).g, 400 / 250);
  EXPECT_EQ(at(0, 40).r, 241);
}

// The pick moves by 1 or 3 with the parity of one draw; the draw comes from the shared
// generator.
TEST_F(DemoScene, HeadEventsRotateTheTunnelPick) {
  tm_rand_reset();
  std::vector<int> draws;
  for (int i = 0; i < 12; ++i) draws.push_back(tm_rand());
  tm_rand_reset();
  int expected = 3;
  for (int i = 0; i < 12; ++i) {
    demo_test_push((uint8_t)(0x11 + i % 3), 100 + i);
    scene_frame(100 + i);
    expected = (expected + 2 * (draws[i] % 2) + 1) % 6;
    ASSERT_EQ(scene_state()->tunnel_pick, expected) << i;
    if (i == 0) {
      EXPECT_TRUE(expected == 4 || expected == 0);
    }
    EXPECT_EQ(heads_start, 100 + i);
    EXPECT_EQ(heads_pair, 1 + i % 3);
  }
}

// An event carries the song's time of its row, which is not the frame's clock (the song starts
// before the clock, and a report waits for the next frame): whatever it says, the event takes
// effect at the time of the frame that takes it.
TEST_F(DemoScene, EventsTakeEffectAtTheFramesTimeNotTheirOwn) {
  const int32_t frame = 5000;
  for (int32_t reported : {0, 4321, 4999, 5001, 9000, -7}) {
    SCOPED_TRACE(reported);
    scene_reset();
    for (uint8_t p : {0x03, 0x12, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26, 0x27, 0x28})
      demo_test_push(p, reported);
    scene_frame(frame);
    const SceneState *st = scene_state();
    EXPECT_EQ(st->scene_type, 3);
    EXPECT_EQ(st->scene_start, frame);
    EXPECT_EQ(heads_start, frame);
    EXPECT_EQ(st->block_blur_until, frame + 500);
    EXPECT_EQ(st->noise_band_until, frame + 500);
    EXPECT_EQ(st->block_invert_until, frame + 500);
    EXPECT_EQ(st->warp_until, frame + 500);
    EXPECT_EQ(st->flash_until, frame + 250);
    EXPECT_EQ(st->fade_until, frame + 2000);
    EXPECT_EQ(st->grain_until, frame + 500);
    EXPECT_EQ(st->swell_until, frame + 4000);
  }
}

struct EffectCase {
  uint8_t event;
  int32_t dt;  // frame time minus trigger time
  int active;
  int a, b;  // the effect's two integer parameters (see below)
};

static void effect_params(uint8_t ev, const SceneEffects &e, int *active, int *a, int *b) {
  switch (ev) {
    case 0x21:
      *active = e.noise;
      *a = e.noise_amount;
      *b = 0;
      break;
    case 0x25:
      *active = e.flash;
      *a = e.flash_lo;
      *b = e.flash_hi;
      break;
    case 0x26:
      *active = e.fade;
      *a = e.fade_lo;
      *b = e.fade_hi;
      break;
    case 0x27:
      *active = e.grain;
      *a = *b = 0;
      break;
    case 0x28:
      *active = e.swell;
      *a = e.swell_radius;
      *b = 0;
      break;
    case 0x24:
      *active = e.warp;
      *a = *b = 0;
      break;
    case 0x20:
      *active = e.block_blur;
      *a = *b = 0;
      break;
    case 0x22:
      *active = e.block_invert;
      *a = *b = 0;
      break;
  }
}

TEST_F(DemoScene, TimedEffectDeadlinesAndParameters) {
  const EffectCase cases[] = {
      {0x21, 0, 1, 244, 0},  {0x21, 244, 1, 0, 0},      {0x21, 245, 1, 255, 0},
      {0x21, 499, 1, 1, 0},  {0x21, 500, 0, 0, 0},      {0x25, 0, 1, -125, 5},
      {0x25, 1, 1, -124, 6}, {0x25, 249, 1, 0, 254},    {0x25, 250, 0, 0, 0},
      {0x26, 1, 1, 6, 256},  {0x26, 1999, 1, 255, 505}, {0x26, 2000, 0, 0, 0},
      {0x27, 0, 1, 0, 0},    {0x27, 499, 1, 0, 0},      {0x27, 500, 0, 0, 0},
      {0x28, 0, 1, 0, 0},    {0x28, 199, 1, 0, 0},      {0x28, 200, 1, 1, 0},
      {0x28, 1999, 1, 9, 0}, {0x28, 2000, 1, 10, 0},    {0x28, 2001, 1, 9, 0},
      {0x28, 3800, 1, 1, 0}, {0x28, 3801, 1, 0, 0},     {0x28, 3999, 1, 0, 0},
      {0x28, 4000, 0, 0, 0}, {0x24, 0, 1, 0, 0},        {0x24, 499, 1, 0, 0},
      {0x24, 500, 0, 0, 0},  {0x20, 499, 1, 0, 0},      {0x20, 500, 0, 0, 0},
      {0x22, 499, 1, 0, 0},  {0x22, 500, 0, 0, 0},
  };
  const int32_t s = 5000;
  for (const EffectCase &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "event " << std::hex << (int)c.event << std::dec << " at +" << c.dt);
    scene_reset();
    demo_test_push(c.event, s);
    scene_frame(s);
    SceneEffects e;
    scene_effects(s + c.dt, &e);
    int active = -1, a = 0, b = 0;
    effect_params(c.event, e, &active, &a, &b);
    EXPECT_EQ(active, c.active);
    if (c.active) {
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
    }
  }
}

TEST_F(DemoScene, WarpBurstBendsAndDiesAway) {
  demo_test_push(0x24, 100);
  scene_frame(100);
  SceneEffects e;
  scene_effects(100, &e);  // d = 500
  EXPECT_NEAR(e.warp_fx, -0.04, 1e-6);
  EXPECT_NEAR(e.warp_fy, -0.49, 1e-6);
  EXPECT_NEAR(e.warp_ax, 2.5, 1e-6);
  EXPECT_NEAR(e.warp_ay, 1.25, 1e-6);
  scene_effects(599, &e);  // d = 1
  EXPECT_NEAR(e.warp_fx, 0.0099, 1e-7);
  EXPECT_NEAR(e.warp_fy, 0.009, 1e-7);
  EXPECT_NEAR(e.warp_ax, 0.005, 1e-7);
  EXPECT_NEAR(e.warp_ay, 0.0025, 1e-7);
  // The constants are single-precision: at d = 5 fy, ax and ay land a step below the floats
  // that double constants would give (0.00499999989, 0.0250000004, 0.0125000002).
  scene_effects(595, &e);
  EXPECT_EQ(e.warp_fx, 0.00949999969f);
  EXPECT_EQ(e.warp_fy, 0.00499999942f);
  EXPECT_EQ(e.warp_ax, 0.0249999985f);
  EXPECT_EQ(e.warp_ay, 0.0124999993f);
}

// Blocks and bands come from the generator in the order of the events; a retrigger moves the
// deadline and draws a new place.
TEST_F(DemoScene, BlocksAndBandFollowTheirDraws) {
  tm_rand_reset();
  std::vector<int> d;
  for (int i = 0; i < 8; ++i) d.push_back(tm_rand());
  tm_rand_reset();
  demo_test_push(0x20, 1000);
  demo_test_push(0x21, 1000);
  demo_test_push(0x22, 1000);
  scene_frame(1000);
  SceneEffects e;
  scene_effects(1000, &e);
  EXPECT_EQ(e.block_blur_x0, 20 * (d[0] % 8));
  EXPECT_EQ(e.block_blur_y0, 20 * (d[1] % 5));
  EXPECT_EQ(e.noise_y0, 20 * (d[2] % 5));
  EXPECT_EQ(e.block_invert_x0, 20 * (d[3] % 8));
  EXPECT_EQ(e.block_invert_y0, 20 * (d[4] % 5));

  // A retrigger moves the deadline and draws a new block (no grain in between this time).
  scene_reset();
  tm_rand_reset();
  demo_test_push(0x20, 1000);
  scene_frame(1000);
  demo_test_push(0x20, 1400);
  scene_frame(1400);
  scene_effects(1899, &e);
  EXPECT_TRUE(e.block_blur);
  EXPECT_FALSE(e.block_invert);
  EXPECT_EQ(e.block_blur_x0, 20 * (d[2] % 8));
  EXPECT_EQ(e.block_blur_y0, 20 * (d[3] % 5));
  scene_effects(1900, &e);
  EXPECT_FALSE(e.block_blur);
}

// With every effect running over a scene that draws nothing, the frame is what the effect
// functions make of the previous picture, called in their fixed order with the generator's
// draws in the same order.
TEST_F(DemoScene, EffectsApplyInOrderOverTheKeptPicture) {
  for (int32_t dt : {0, 120, 300, 1999}) {
    SCOPED_TRACE(dt);
    scene_reset();
    tm_rand_reset();
    const int32_t s = 3000, t = s + dt;
    for (int i = 0; i < FB_PIXELS; ++i)
      demo_frame[i] = Pixel{(unsigned char)(i * 7), (unsigned char)(i / 160 * 2),
                            (unsigned char)(255 - i % 160), 9};
    std::vector<Pixel> expected(demo_frame, demo_frame + FB_PIXELS);
    for (uint8_t p : {0x05, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26, 0x27, 0x28}) demo_test_push(p, s);
    if (dt > 0) scene_frame(s);  // triggers in an earlier frame, effects once already
    if (dt > 0) expected.assign(demo_frame, demo_frame + FB_PIXELS);
    const uint32_t before = tm_rand_state();
    scene_frame(t);
    const uint32_t after = tm_rand_state();

    // The reference: same generator position, direct calls.
    tm_rand_reset();
    const int bc = tm_rand() % 8, br = tm_rand() % 5, nb = tm_rand() % 5, ic = tm_rand() % 8,
              ir = tm_rand() % 5;
    if (dt > 0) demo_test_seek_rand(before);
    Pixel *x = expected.data();
    const int d500 = 500 - dt, d250 = 250 - dt, d2000 = 2000 - dt, d4000 = 4000 - dt;
    if (d500 > 0) {
      fx_noise(x, 0, 0, 160, 100, 255);
      fx_blur(x, 0, 0, 160, 100, 2);
      fx_levels(x, 0, 0, 160, 100, 64, 192);
      fx_warp(x, t, (float)(0.01f - (double)0.0001f * d500), (float)(0.01f - (double)0.001f * d500),
              (float)((double)0.005f * d500), (float)((double)0.0025f * d500), 0.01f);
    }
    if (d250 > 0) fx_levels(x, 0, 0, 160, 100, -(d250 / 2), 255 - d250);
    if (d500 > 0) {
      for (int i = 0; i < 3; ++i) fx_noise(x, 0, 20 * nb, 160, 20 * nb + 20, d500 % 256);
      fx_blur(x, 20 * bc, 20 * br, 20 * bc + 20, 20 * br + 20, 5);
      fx_invert(x, 20 * ic, 20 * ir, 20 * ic + 20, 20 * ir + 20);
    }
    if (d2000 > 0) fx_levels(x, 0, 0, 160, 100, 255 - d2000 / 8, 505 - d2000 / 8);
    if (d4000 > 0) fx_blur(x, 0, 0, 160, 100, (2000 - abs(2000 - d4000)) / 200);
    EXPECT_EQ(memcmp(x, demo_frame, sizeof(Pixel) * FB_PIXELS), 0);
    EXPECT_EQ(tm_rand_state(), after);
  }
}

// Scenes 2 to 4 read only loaded textures; with none loaded they leave the picture alone
// (scene 2 still warps it). Scene 4 before any head event uses pair 1's textures.
TEST_F(DemoScene, TexturedScenesSkipEmptySlotsAndUsePairOneBeforeAnyHeads) {
  for (int i = 0; i < FB_PIXELS; ++i) demo_frame[i] = Pixel{1, 2, 3, 4};
  demo_test_push(0x04, 10);
  scene_frame(10);
  EXPECT_EQ(demo_frame[0].r, 1);  // no textures: unchanged
  EXPECT_EQ(demo_frame[FB_PIXELS - 1].b, 3);

  // Texture 0 red, 1 green; every other slot blue. Pick 3 is odd: scene 4 shows texture 1.
  demo_test_fill(&textures[0], 64, 64, Pixel{255, 0, 0, 255});
  demo_test_fill(&textures[1], 64, 64, Pixel{0, 255, 0, 255});
  for (int i = 2; i < TEXTURE_COUNT; ++i)
    demo_test_fill(&textures[i], i == 6 || i == 7 ? 32 : 64, i == 6 || i == 7 ? 32 : 64,
                   Pixel{0, 0, 255, 255});
  scene_frame(50);
  EXPECT_EQ(demo_frame[0].g, 255);
  EXPECT_EQ(demo_frame[5000].g, 255);
  EXPECT_EQ(demo_frame[5000].b, 0);

  // A head event with a pair outside 1..3 keeps the pair-1 textures.
  demo_test_push(0x1F, 60);
  scene_frame(60);
  const int pick = scene_state()->tunnel_pick;
  EXPECT_EQ(demo_frame[5000].r, pick % 2 == 0 ? 255 : 0);
  EXPECT_EQ(demo_frame[5000].g, pick % 2 == 1 ? 255 : 0);
}

// Every texture slot with texel (column, row) coded as (4 column, 4 row, 10 slot + 1), so a
// frame shows which texel of which slot each pixel took.
static void fill_coded_textures(void) {
  for (int i = 0; i < TEXTURE_COUNT; ++i) {
    const int side = (i == 6 || i == 7) ? 32 : 64;
    demo_test_fill(&textures[i], side, side, Pixel{0, 0, 0, 255});
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
        textures[i].pixels[r * side + c] =
            Pixel{(unsigned char)(4 * c), (unsigned char)(4 * r), (unsigned char)(10 * i + 1), 255};
  }
}

// The wandering centre: at 77777 ms it lies at (102.110641, 35.1191788) for c = 0 and at
// (54.8461533, 66.6176453) for c = 3 (single-precision 0.2, 0.001 and 0.0011, double sums;
// double constants would put it about 1e-4 pixel elsewhere). Scene 3's rotozoom turns by
// 0.001 t = 77.777 rad with zoom sin 77.777.
TEST_F(DemoScene, TunnelCentreAndRotozoomAngleFollowTheClock) {
  fill_coded_textures();
  const int32_t t = 77777;
  static FrameBuffer want;
  struct Case {
    const char *name;
    std::vector<uint8_t> events;
    int pick;
  };
  const Case cases[] = {{"scene 2", {0x02}, 3},
                        {"scene 3, pick 3", {0x03}, 3},
                        {"scene 4, pick 3, no pair yet", {0x04}, 3},
                        {"scene 3, pick 0", {0x10, 0x03}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    scene_reset();
    tm_rand_reset();  // the first draw is odd: a head event moves the pick from 3 to 0
    for (uint8_t p : c.events) demo_test_push(p, t);
    scene_frame(t);
    ASSERT_EQ(scene_state()->tunnel_pick, c.pick);
    switch (scene_state()->scene_type) {
      case 2:
        fx_tunnel(t, 102.110641f, 35.1191788f, &textures[8], want);
        fx_warp(want, t, 0.05f, 0.05f, 3.0f, 3.0f, 0.01f);
        fx_warp(want, t, 0.04f, 0.04f, 3.0f, 3.0f, 0.009f);
        break;
      case 3:
        if (c.pick == 0)
          fx_rotozoom(77.777f, (float)fx_sin(77.777f), &textures[4], want);
        else
          fx_tunnel(t, 54.8461533f, 66.6176453f, &textures[5], want);
        break;
      case 4: fx_tunnel(t, 54.8461533f, 66.6176453f, &textures[1], want); break;
    }
    EXPECT_EQ(memcmp(want, demo_frame, sizeof want), 0);
  }
}

// Scene 3's picks: 0 and 1 rotozoom textures 4 and 5, 2..5 tunnel textures 4..7.
TEST_F(DemoScene, SceneThreeTexturePerPick) {
  for (int i = 0; i < TEXTURE_COUNT; ++i) {
    const int side = (i == 6 || i == 7) ? 32 : 64;
    demo_test_fill(&textures[i], side, side, Pixel{(unsigned char)(20 * i + 1), 0, 0, 255});
  }
  // Walk the pick with head events (pair 0 draws no models) and check the texture shown.
  demo_test_push(0x03, 10);
  for (int k = 0; k < 16; ++k) {
    const int32_t t = 100 + 10 * k;
    demo_test_push(0x10, t);
    scene_frame(t);
    const int c = scene_state()->tunnel_pick;
    const int tex = c < 2 ? 4 + c : 2 + c;
    EXPECT_EQ(demo_frame[50 * 160 + 80].r, 20 * tex + 1) << "pick " << c;
  }
}

}  // namespace
