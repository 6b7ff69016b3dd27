// scene.cpp -- the scene director: sync events to scenes, timed effects and one shown frame
#include <stdlib.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "textmode/textmode.h"

// Drains the sync queue once a frame into one static scene state, draws the chosen scene into
// demo_frame, lays the timed effects over it and passes the picture to tm_show. Events store only
// start times and deadlines; scene_effects turns what is left of each deadline into parameters,
// and apply_effects carries them out. demo_frame must point at a buffer before scene_frame runs,
// which demo_restart sees to. The picture is not cleared between frames.
Pixel *demo_frame = nullptr;
int32_t demo_time = 0;
int32_t quit_requested = 0;

static constexpr SceneState SCENE_INITIAL = {
    0, 0, 0, 3,    // scene_type, scene_start, title_frame, tunnel_pick
    0, 0, 0,       // block blur
    0, 0,          // noise band
    0, 0, 0,       // block invert
    0, 0, 0, 0, 0  // warp, flash, fade, grain, swell
};

static SceneState scene = SCENE_INITIAL;

const SceneState *scene_state(void) { return &scene; }

// Leaves the sync queue alone, so demo_restart drains it separately. A heads_start of -1 keeps the
// heads hidden, since draw_scene wants it above 0.
void scene_reset(void) {
  scene = SCENE_INITIAL;
  heads_start = -1;
  heads_pair = 0;
  quit_requested = 0;
}

// Deadlines and differences wrap like the 32-bit millisecond clock; computing them unsigned
// keeps that wrap defined.
static int32_t time_add(int32_t t, int32_t ms) { return (int32_t)((uint32_t)t + (uint32_t)ms); }

// Positive while later is still ahead, even across the wrap: 500 ms after 2147483600 is stored as
// -2147483196, and the difference still comes out as 500.
static int32_t time_diff(int32_t later, int32_t earlier) {
  return (int32_t)((uint32_t)later - (uint32_t)earlier);
}

static bool image_usable(const Image *img) {
  return img->pixels != nullptr && img->width > 0 && img->height > 0;
}

// The high four bits choose the group and the low four its argument, so 0x13 is group 1 with
// argument 3; groups above 2 are ignored. t is the frame's time, not the event's own, so events
// drained together share one start.
static void apply_event(unsigned param, int32_t t) {
  const int h = (int)(param >> 4);
  const int n = (int)(param & 15);
  if (h == 0) {
    // Coming from another scene, 0x00 restarts the title at picture 0; repeated within the title
    // it advances one picture and holds at the last.
    if (n == 0) {
      if (scene.scene_type != 0)
        scene.title_frame = 0;
      else if (scene.title_frame < TITLE_FRAME_COUNT - 1)
        scene.title_frame = (int8_t)(scene.title_frame + 1);
    }
    scene.scene_type = n;
    scene.scene_start = t;
  } else if (h == 1) {
    heads_start = t;
    heads_pair = n;
    const int r = tm_rand();
    // An even draw steps by 1 and an odd positive one by 3, so from 3 the pick becomes 4 or 0. The
    // pick's parity flips each time, which makes scene 4 alternate between its pair's two
    // textures.
    scene.tunnel_pick = (int8_t)((scene.tunnel_pick + 2 * (r % 2) + 1) % 6);
  } else if (h == 2) {
    switch (param) {
      case 0x20:
        // A repeat before the deadline restarts the full 500 ms and draws a new block. The order
        // of the tm_rand calls decides which number lands in which field.
        scene.block_blur_until = time_add(t, 500);
        scene.block_blur_col = tm_rand() % 8;
        scene.block_blur_row = tm_rand() % 5;
        break;
      case 0x21:
        scene.noise_band_until = time_add(t, 500);
        scene.noise_band_row = tm_rand() % 5;
        break;
      case 0x22:
        scene.block_invert_until = time_add(t, 500);
        scene.block_invert_col = tm_rand() % 8;
        scene.block_invert_row = tm_rand() % 5;
        break;
      case 0x24: scene.warp_until = time_add(t, 500); break;
      case 0x25: scene.flash_until = time_add(t, 250); break;
      case 0x26: scene.fade_until = time_add(t, 2000); break;
      case 0x27: scene.grain_until = time_add(t, 500); break;
      case 0x28: scene.swell_until = time_add(t, 4000); break;
      default: break;  // 0x23, 0x29..0x2F carry no effect
    }
  }
}

// The wandering tunnel centre: the constants are single-precision, the sums double, the
// result handed over in single precision.
static void tunnel_centre(int32_t t, int c, float *cx, float *cy) {
  const float amp = 0.2f, rate_x = 0.001f, rate_y = 0.0011f;
  // c shifts the phase, so different picks put the centre in different places at the same t.
  const double x = (0.5 + (double)amp * fx_sin((double)rate_x * t + c)) * 160;
  const double y = (0.5 + (double)amp * fx_cos((double)rate_y * t + c)) * 100;
  *cx = (float)x;
  *cy = (float)y;
}

static void draw_tunnel(int32_t t, int c, const Image *texture) {
  if (!image_usable(texture)) return;
  float cx, cy;
  tunnel_centre(t, c, &cx, &cy);
  fx_tunnel(t, cx, cy, texture, demo_frame);
}

static void draw_title(void) {
  const Image *img = &title_frames[scene.title_frame];
  if (image_usable(img)) img_blit(img, 0, 0, demo_frame);
}

static void draw_scene(int32_t t) {
  const int32_t since = time_diff(t, scene.scene_start);
  switch (scene.scene_type) {
    case 0: draw_title(); break;
    case 1:
      draw_title();
      // Drawn after the title so that it lies on top; x falls by one every 12 ms, from 100 to 0
      // after 1200 ms.
      if (image_usable(&credits_strip))
        img_blit_alpha(&credits_strip, 100 - since / 12, 22, demo_frame);
      break;
    case 2:
      draw_tunnel(t, 0, &textures[8]);
      // Both warps come before the strip, which keeps the strip itself undistorted.
      fx_warp(demo_frame, t, 0.05f, 0.05f, 3.0f, 3.0f, 0.01f);
      fx_warp(demo_frame, t, 0.04f, 0.04f, 3.0f, 3.0f, 0.009f);
      if (image_usable(&greetz_strip))
        img_blit_alpha(&greetz_strip, 320 - since / 8, 22, demo_frame);
      break;
    case 3: {
      const int c = scene.tunnel_pick;
      // Picks 0 and 1 rotozoom textures 4 and 5; picks 2 to 5 use textures 4 to 7 in the tunnel.
      if (c < 2) {
        const Image *tex = &textures[4 + c];
        if (image_usable(tex)) {
          const float angle = (float)(0.001 * t);
          const float zoom = (float)fx_sin((double)angle);
          fx_rotozoom(angle, zoom, tex, demo_frame);
        }
      } else {
        draw_tunnel(t, c, &textures[2 + c]);
      }
      if (heads_start > 0) heads_frame(t);
      break;
    }
    case 4: {
      const int c = scene.tunnel_pick;
      // Only pairs 1..3 have textures of their own; any other pair shows pair 1's.
      const int p = (heads_pair >= 1 && heads_pair <= 3) ? heads_pair : 1;
      // Pair p owns textures 2p-2 and 2p-1: pair 3 with pick 5 gives texture 5.
      draw_tunnel(t, c, &textures[2 * p - 2 + c % 2]);
      if (heads_start > 0) heads_frame(t);
      break;
    }
    // Only raises a flag: this frame is still finished and shown, and show_play stops after its
    // hook has run.
    case 14: quit_requested = 1; break;
    default: break;  // the previous picture stays
  }
}

// Depends only on the stored state and t and changes neither, so it can be called for inspection
// without affecting the show. In each block d is the time left in ms; at 0 or below the effect
// keeps its default values.
void scene_effects(int32_t t, SceneEffects *out) {
  *out = SceneEffects();
  int32_t d;

  d = time_diff(scene.grain_until, t);
  out->grain = d > 0;

  d = time_diff(scene.warp_until, t);
  if (d > 0) {
    // Single-precision constants, double arithmetic, single-precision arguments.
    const double base = 0.01f, kfx = 0.0001f, kfy = 0.001f, kax = 0.005f, kay = 0.0025f;
    out->warp = 1;
    // With 500 ms left the four values are -0.04, -0.49, 2.5 and 1.25; they run towards 0.01,
    // 0.01, 0 and 0 as the time runs out.
    out->warp_fx = (float)(base - kfx * d);
    out->warp_fy = (float)(base - kfy * d);
    out->warp_ax = (float)(kax * d);
    out->warp_ay = (float)(kay * d);
  }

  d = time_diff(scene.flash_until, t);
  if (d > 0) {
    out->flash = 1;
    // The range opens from -125..5 at 250 ms left to 0..254 at the last millisecond.
    out->flash_lo = -(d / 2);
    out->flash_hi = 255 - d;
  }

  d = time_diff(scene.noise_band_until, t);
  if (d > 0) {
    out->noise = 1;
    out->noise_y0 = 20 * scene.noise_band_row;
    // Not one smooth ramp: from 500 ms left it runs 244 down to 0, jumps to 255 at 255 ms left and
    // runs down again.
    out->noise_amount = d % 256;
  }

  d = time_diff(scene.block_blur_until, t);
  if (d > 0) {
    out->block_blur = 1;
    out->block_blur_x0 = 20 * scene.block_blur_col;
    out->block_blur_y0 = 20 * scene.block_blur_row;
  }

  d = time_diff(scene.block_invert_until, t);
  if (d > 0) {
    out->block_invert = 1;
    out->block_invert_x0 = 20 * scene.block_invert_col;
    out->block_invert_y0 = 20 * scene.block_invert_row;
  }

  d = time_diff(scene.fade_until, t);
  if (d > 0) {
    // The range keeps its width of 250 and slides up, from 5..255 at 2000 ms left to 255..505 at
    // the end.
    const int q = d / 8;
    out->fade = 1;
    out->fade_lo = 255 - q;
    out->fade_hi = 505 - q;
  }

  d = time_diff(scene.swell_until, t);
  if (d > 0) {
    out->swell = 1;
    // A triangle over 4000 ms: radius 0 at the start, 10 at the halfway point, 0 again at the end.
    out->swell_radius = (2000 - abs(2000 - d)) / 200;
  }
}

// The order is fixed, whichever event came first, and each step works on the result of the one
// before. The effects write into demo_frame itself, so under a scene that draws nothing they build
// up from frame to frame.
static void apply_effects(int32_t t) {
  SceneEffects e;
  scene_effects(t, &e);
  Pixel *fb = demo_frame;
  if (e.grain) {
    fx_noise(fb, 0, 0, FB_WIDTH, FB_HEIGHT, 255);
    fx_blur(fb, 0, 0, FB_WIDTH, FB_HEIGHT, 2);
    fx_levels(fb, 0, 0, FB_WIDTH, FB_HEIGHT, 64, 192);
  }
  if (e.warp) fx_warp(fb, t, e.warp_fx, e.warp_fy, e.warp_ax, e.warp_ay, 0.01f);
  if (e.flash) fx_levels(fb, 0, 0, FB_WIDTH, FB_HEIGHT, e.flash_lo, e.flash_hi);
  if (e.noise) {
    for (int i = 0; i < 3; ++i)
      fx_noise(fb, 0, e.noise_y0, FB_WIDTH, e.noise_y0 + 20, e.noise_amount);
  }
  if (e.block_blur)
    fx_blur(fb, e.block_blur_x0, e.block_blur_y0, e.block_blur_x0 + 20, e.block_blur_y0 + 20, 5);
  if (e.block_invert)
    fx_invert(fb, e.block_invert_x0, e.block_invert_y0, e.block_invert_x0 + 20,
              e.block_invert_y0 + 20);
  if (e.fade) fx_levels(fb, 0, 0, FB_WIDTH, FB_HEIGHT, e.fade_lo, e.fade_hi);
  if (e.swell) fx_blur(fb, 0, 0, FB_WIDTH, FB_HEIGHT, e.swell_radius);
}

// The queue is emptied before drawing, so a command takes effect in the same frame that pops it.
// As the caller of sync_pop, this must run on the queue's single consumer thread.
void scene_frame(int32_t t) {
  SyncEvent ev;
  while (sync_pop(&ev)) apply_event(ev.param, t);

  zbuf_clear();
  draw_scene(t);
  apply_effects(t);
  tm_show(demo_frame);
}
