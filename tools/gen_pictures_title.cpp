// gen_pictures_title.cpp -- the eight title frames: a night sky with a rising striped sun over
// a neon grid, and the title lettering appearing a few characters per frame.
#include <math.h>

#include <algorithm>

#include "tools/gen_pictures_local.h"

static const int TITLE_W = 160, TITLE_H = 100, HORIZON = 60;

static Rgb lerp(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Sky, stars, sun, mountains and floor grid for frame k (0..7): the sun rises and the grid
// moves towards the viewer from frame to frame.
static Canvas title_background(int k) {
  Canvas c = canvas_make(TITLE_W, TITLE_H, {0, 0, 0}, 1.0f);
  for (int y = 0; y < HORIZON; y++) {
    const float t = (float)y / (HORIZON - 1);
    const Rgb col = t < 0.6f ? lerp({0, 0, 40}, {40, 0, 120}, t / 0.6f)
                             : lerp({40, 0, 120}, {160, 0, 150}, (t - 0.6f) / 0.4f);
    for (int x = 0; x < TITLE_W; x++) canvas_mix(&c, x, y, col, 1.0f);
  }
  // Stars on whole 2 x 2 cells so that each one becomes one bright console cell.
  GenRand rng{0x51A25u};
  for (int i = 0; i < 34; i++) {
    const int x = (int)(gen_rand_unit(&rng) * 80) * 2, y = (int)(gen_rand_unit(&rng) * 26) * 2;
    const Rgb col = (i % 4 == 0) ? Rgb{0, 255, 255} : Rgb{255, 255, 255};
    const bool on = (i + k) % 5 != 0;  // a few twinkle from frame to frame
    if (!on) continue;
    for (int dy = 0; dy < 2; dy++)
      for (int dx = 0; dx < 2; dx++) canvas_mix(&c, x + dx, y + dy, col, 1.0f);
  }
  // Sun: yellow at the top to red-magenta at the bottom, cut by widening dark stripes.
  const float scx = 80.0f, scy = 80.0f - 3.0f * k, sr = 27.0f;
  canvas_paint(
      &c, false,
      [&](float x, float y) {
        if (y >= HORIZON) return false;
        const float dx = x - scx, dy = y - scy;
        if (dx * dx + dy * dy > sr * sr) return false;
        const float u = (y - (scy - sr)) / (2 * sr);  // 0 top .. 1 bottom
        if (u > 0.2f) {  // gaps of whole cell rows (2 pixels), wider further down
          const float band = fmodf((y - (scy - sr)) / 6.0f, 1.0f);
          if (band < 0.34f * std::min(1.0f, (u - 0.2f) * 4.0f)) return false;
        }
        return true;
      },
      [&](float, float y) {
        const float u = std::min(1.0f, std::max(0.0f, (y - (scy - sr)) / (2 * sr)));
        return u < 0.5f ? lerp({255, 255, 60}, {255, 200, 0}, u * 2)
                        : lerp({255, 200, 0}, {255, 0, 120}, (u - 0.5f) * 2);
      });
  // Two dark mountain ranges at the sides of the horizon.
  canvas_paint(
      &c, false,
      [&](float x, float y) {
        if (y >= HORIZON) return false;
        const float side = fabsf(x - 80.0f);
        if (side < 34.0f) return false;
        const float peak = 6.0f + 5.0f * sinf(x * 0.21f) + 3.0f * sinf(x * 0.53f + 1.0f);
        return y > HORIZON - peak * std::min(1.0f, (side - 34.0f) / 10.0f);
      },
      [](float, float) {
        return Rgb{10, 0, 50};
      });
  // Floor: dark violet with a magenta grid, a cyan horizon line.
  for (int y = HORIZON; y < TITLE_H; y++)
    for (int x = 0; x < TITLE_W; x++) canvas_mix(&c, x, y, {20, 0, 40}, 1.0f);
  const float phase = k / 8.0f;
  canvas_paint(
      &c, false,
      [&](float x, float y) {
        const float h = y - HORIZON;
        if (h < 2.0f) return false;
        // Cross lines at equal steps in depth, about 1.3 pixels thick on the screen.
        const float depth = 40.0f / h;
        const float w = fmodf(depth * 0.5f + phase, 1.0f);
        if (w < 1.3f * 0.5f * 40.0f / (h * h)) return true;
        // Lines running to the vanishing point, one every 20 pixels along the bottom row.
        const float v = (x - 80.0f) / h / 0.5f + 100.5f;
        const float fv = v - floorf(v);
        return fabsf(fv - 0.5f) < std::min(0.2f, 0.6f / (0.5f * h));
      },
      [](float, float) {
        return Rgb{255, 0, 255};
      });
  for (int y = HORIZON; y < HORIZON + 2; y++)
    for (int x = 0; x < TITLE_W; x++) canvas_mix(&c, x, y, {0, 255, 255}, 1.0f);
  return c;
}

// Draws the lettering `all` over the canvas with a black outline of `outline` pixels; pixels
// that `older` lacks belong to the characters that have just appeared and are drawn white.
static void stamp_lettering(Canvas *c, const TextMask &all, const TextMask &older, float outline,
                            int base1, int base2, int cap, bool finished) {
  const std::vector<float> ring = mask_dilate(all, outline);
  for (int y = 0; y < c->h; y++)
    for (int x = 0; x < c->w; x++) {
      const size_t i = (size_t)y * c->w + x;
      canvas_mix(c, x, y, {0, 0, 0}, ring[i]);
      const float cov = all.cover[i] / 255.0f;
      if (cov <= 0.0f) continue;
      const bool newest = !finished && all.cover[i] > older.cover[i];
      const int base = y < TITLE_H / 2 ? base1 : base2;
      const float u = (float)(y - (base - cap)) / cap;  // 0 at the capitals' top, 1 on the baseline
      // Solid fills with one hard step: soft gradients turn into dither noise in the cells.
      Rgb col;
      if (newest)
        col = {255, 255, 255};
      else if (finished)
        col = u < 0.3f ? Rgb{255, 255, 255} : Rgb{255, 255, 0};
      else
        col = u < 0.3f ? Rgb{255, 255, 255} : Rgb{0, 255, 255};
      canvas_mix(c, x, y, col, cov);
    }
}

void make_title_frames(const std::string &dir, int *failures) {
  const std::string line1 = "QU4RTZ.", line2 = "M1R4GE";
  // One line above the band where the credits later scroll (rows 22 to 77), one below it.
  const int px = std::min(text_fit(line1, 30, 150), text_fit(line2, 30, 150));
  const int cap = (int)lrintf(px * 0.73f);
  const int w1 = text_width(line1, px), w2 = text_width(line2, px);
  const int base1 = 2 + cap, base2 = 98;
  const int total = (int)(line1.size() + line2.size());
  for (int k = 0; k < 8; k++) {
    Canvas c = title_background(k);
    // Characters shown in frame k: none in frame 0, all thirteen in frame 7.
    const int shown = (total * k + 6) / 7;
    const int prev = k > 0 ? (total * (k - 1) + 6) / 7 : 0;
    auto masks = [&](int n) {
      const int n1 = std::min(n, (int)line1.size()), n2 = std::max(0, n - (int)line1.size());
      TextMask m =
          text_render(line1.substr(0, n1), px, TITLE_W, TITLE_H, (TITLE_W - w1) / 2, base1);
      TextMask m2 =
          text_render(line2.substr(0, n2), px, TITLE_W, TITLE_H, (TITLE_W - w2) / 2, base2);
      for (size_t i = 0; i < m.cover.size(); i++) m.cover[i] = std::max(m.cover[i], m2.cover[i]);
      return m;
    };
    if (shown > 0) {
      const TextMask all = masks(shown), older = masks(prev);
      stamp_lettering(&c, all, older, 3.0f, base1, base2, cap, k == 7);
    }
    const std::string path = dir + "/titleFull" + std::to_string(k) + "frame160x100.raw";
    if (canvas_write_raw(c, path) != 0) ++*failures;
  }
}
