// gen_pictures_textures.cpp -- the nine tileable textures: carrots, bunnies, honeycombs, bars
// and a yellow flower pattern. Every shape repeats across the edges.
#include <math.h>

#include <algorithm>

#include "tools/gen_pictures_local.h"

// Builds nine small opaque pictures and writes each one as a raw file. Every builder starts from a
// filled canvas of its own and returns it, so the pictures share no state and can be made in any
// order. Within a picture the order matters, because later paint covers earlier paint: ground
// pattern first, then bodies, then details such as eyes. The figures pass canvas_paint an inside
// test and a colour function, with in_ellipse as the main building block. The honeycomb and the
// bars instead compute each pixel themselves as the mean of 4 x 4 samples.
static const float PI = 3.14159265358979f;

// Clamps t to 0..1 first, so callers may pass weights that overshoot; the honeycomb and the petals
// rely on this.
static Rgb lerp(Rgb a, Rgb b, float t) {
  t = std::min(1.0f, std::max(0.0f, t));
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Turns the offset from the centre back by angle, so that u runs along the rx axis and v along the
// ry axis, then applies the unit circle test. With y growing downwards, a positive angle turns the
// ellipse clockwise on screen. Neither radius may be zero.
static bool in_ellipse(float x, float y, float cx, float cy, float rx, float ry, float angle) {
  const float c = cosf(angle), s = sinf(angle);
  const float dx = x - cx, dy = y - cy;
  const float u = (dx * c + dy * s) / rx, v = (-dx * s + dy * c) / ry;
  return u * u + v * v <= 1.0f;
}

// Captures the colour by value, so the returned function stays valid after the caller's Rgb is
// gone.
static auto solid(Rgb col) {
  return [col](float, float) { return col; };
}

// ---- carrots -----------------------------------------------------------------------------

// One carrot from its tip (tx, ty) to its top (bx, by): orange body with dark ridges, three
// green leaves fanning out beyond the top.
static void carrot(Canvas *c, float tx, float ty, float bx, float by, float half_width, Rgb body,
                   Rgb ridge, Rgb leaf) {
  // The tip and the top must differ, since the unit axis (ux, uy) is a division by their distance.
  const float ax = bx - tx, ay = by - ty, len = sqrtf(ax * ax + ay * ay);
  const float ux = ax / len, uy = ay / len;
  // Converts a sample to carrot coordinates: s is the fraction of the length, 0 at the tip and 1
  // at the top, while across is the signed distance from the axis in pixels.
  auto along = [=](float x, float y, float *s, float *across) {
    const float dx = x - tx, dy = y - ty;
    *s = (dx * ux + dy * uy) / len;
    *across = -dx * uy + dy * ux;
  };
  const float angle = atan2f(uy, ux);
  // The leaves go first so that the body covers their roots. Each centre lies 7 pixels beyond the
  // top with a half length of 7.5, so a leaf reaches half a pixel into the body and leaves no gap.
  for (int i = -1; i <= 1; i++) {
    const float a = angle + i * 0.45f;
    const float lx = bx + cosf(a) * 7.0f, ly = by + sinf(a) * 7.0f;
    canvas_paint(
        c, true, [=](float x, float y) { return in_ellipse(x, y, lx, ly, 7.5f, 2.2f, a); },
        solid(leaf));
  }
  canvas_paint(
      c, true,
      [=](float x, float y) {
        float s, across;
        along(x, y, &s, &across);
        if (s < 0.0f || s > 1.0f) return false;
        // The half width grows as s to the power 0.7, and the last 8% is rounded off. With
        // half_width 6 it is about 3.7 pixels at s = 0.5; at s = 0.98 the rounding factor is
        // sqrt(0.02 / 0.08) = 0.5, giving about 3.
        const float w = half_width * powf(s, 0.7f) * (s > 0.92f ? sqrtf((1.0f - s) / 0.08f) : 1.0f);
        return fabsf(across) <= w;
      },
      [=](float x, float y) {
        float s, across;
        along(x, y, &s, &across);
        // Nine ridges along the length, each 16% of its period. The side with positive across is a
        // quarter period ahead, so the ridges on the two halves do not meet at the axis.
        const float r = fmodf(s * 9.0f + 0.25f * (across > 0), 1.0f);
        return r < 0.16f ? ridge
                         : lerp(body, {255, 220, 120}, across < -0.45f * half_width ? 0.5f : 0.0f);
      });
}

// Variant 0 is the striped red ground; any other value gives the dotted green one.
static Canvas make_carrot(int variant) {
  if (variant == 0) {
    Canvas c = canvas_make(64, 64, {0, 0, 0}, 1.0f);
    // The stripe period of 16 divides 64, so the diagonals meet at the edges. Adding 640, a
    // multiple of 16, keeps fmodf's argument positive for samples somewhat outside the canvas
    // without shifting the stripes.
    canvas_paint(
        &c, true, [](float x, float y) { return fmodf(x + y + 640.0f, 16.0f) < 5.0f; },
        solid({110, 0, 0}));
    carrot(&c, 6, 58, 36, 22, 6.0f, {255, 120, 0}, {150, 40, 0}, {0, 230, 0});
    carrot(&c, 38, 62, 62, 36, 4.5f, {255, 120, 0}, {150, 40, 0}, {0, 230, 0});
    return c;
  }
  Canvas c = canvas_make(64, 64, {0, 80, 30}, 1.0f);
  canvas_paint(
      &c, true,
      [](float x, float y) {
        // Measures from the middle of each 16 pixel square, which puts dots of radius about 1.7 at
        // 8, 24, 40 and 56 both ways.
        const float dx = fmodf(x, 16.0f) - 8.0f, dy = fmodf(y, 16.0f) - 8.0f;
        return dx * dx + dy * dy < 3.0f;
      },
      solid({0, 140, 60}));
  carrot(&c, 58, 8, 20, 40, 7.0f, {255, 150, 0}, {200, 40, 0}, {140, 255, 0});
  carrot(&c, 26, 4, 4, 22, 4.0f, {255, 150, 0}, {200, 40, 0}, {140, 255, 0});
  return c;
}

// ---- bunnies -----------------------------------------------------------------------------

static bool bunny_shape(float x, float y, float cx, float cy, float size, bool facing_left) {
  // Mirroring negates the x offsets through X and also the ear angles; flipping only one of the
  // two would tilt the ears the wrong way. Offsets and radii are in units of size, with negative y
  // upwards.
  const float f = facing_left ? -1.0f : 1.0f;
  auto X = [&](float dx) { return cx + f * dx * size; };
  auto Y = [&](float dy) { return cy + dy * size; };
  return in_ellipse(x, y, X(0), Y(0), 9 * size, 6.5f * size, 0) ||               // body
         in_ellipse(x, y, X(8), Y(-5), 4.5f * size, 4 * size, 0) ||              // head
         in_ellipse(x, y, X(7), Y(-13), 1.6f * size, 5.5f * size, -0.2f * f) ||  // ears
         in_ellipse(x, y, X(10.5f), Y(-12.5f), 1.6f * size, 5.5f * size, 0.35f * f) ||
         in_ellipse(x, y, X(-9.5f), Y(-2), 2.6f * size, 2.6f * size, 0) ||  // tail
         in_ellipse(x, y, X(4), Y(5.5f), 3.5f * size, 1.6f * size, 0) ||    // feet
         in_ellipse(x, y, X(-5), Y(5.5f), 4.5f * size, 1.8f * size, 0);
}

static Canvas make_bunny(int variant) {
  const Rgb ground = variant == 0 ? Rgb{190, 0, 0} : Rgb{255, 210, 0};
  const Rgb fur = variant == 0 ? Rgb{255, 255, 255} : Rgb{60, 0, 90};
  const Rgb eye = variant == 0 ? Rgb{255, 0, 120} : Rgb{255, 255, 255};
  const Rgb grass = variant == 0 ? Rgb{0, 200, 0} : Rgb{255, 120, 0};
  Canvas c = canvas_make(64, 64, ground, 1.0f);
  // Grass tufts along a line under each row of bunnies.
  canvas_paint(
      &c, true,
      [](float x, float y) {
        const float g = fmodf(y, 32.0f);
        return g > 25.0f && g < 28.0f + 2.0f * fabsf(sinf(x * 0.8f));
      },
      solid(grass));
  struct B {
    float x, y, s;
    bool left;
  };
  // The y positions are tied to the grass bands, which start at rows 25 and 57: the feet reach
  // down to 19 + 7.3 = 26.3 and 51 + 7.3 * 0.9 = 57.6.
  const B list[] = {{20, 19, 1.0f, false}, {52, 51, 0.9f, true}};
  for (const B &b : list) {
    canvas_paint(
        &c, true, [&](float x, float y) { return bunny_shape(x, y, b.x, b.y, b.s, b.left); },
        solid(fur));
    // Repeats the mirroring of bunny_shape, so the eye must move along if the head offset there
    // changes. For the second bunny it lands at 52 - 8.55 = 43.45, 51 - 5.4 = 45.6.
    const float f = b.left ? -1.0f : 1.0f;
    const float ex = b.x + f * 9.5f * b.s, ey = b.y - 6.0f * b.s;
    canvas_paint(
        &c, true, [=](float x, float y) { return in_ellipse(x, y, ex, ey, 1.3f, 1.3f, 0); },
        solid(eye));
  }
  return c;
}

// ---- honeycomb ---------------------------------------------------------------------------

static Canvas make_honey(Rgb centre, Rgb mid, Rgb rim, Rgb wall) {
  Canvas c = canvas_make(64, 64, wall, 1.0f);
  // The number of rows must stay even: odd rows are shifted by half a cell, and only an even count
  // gives the rows that meet at the top and bottom edges opposite shifts.
  const int cols = 5, rows = 6;
  const float sx = 64.0f / cols, sy = 64.0f / rows;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      float r = 0, g = 0, b = 0;
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
          const float px = x + (i + 0.5f) / 4, py = y + (j + 0.5f) / 4;
          float d1 = 1e9f, d2 = 1e9f, ox = 0, oy = 0;
          // Finds the nearest and second nearest cell centres. The extra row and column on each
          // side stand in for the neighbours across the edges, so the cells continue there.
          for (int row = -1; row <= rows; row++)
            for (int col = -1; col <= cols; col++) {
              const float cx = (col + ((row & 1) ? 0.5f : 0.0f)) * sx, cy = (row + 0.5f) * sy;
              const float dx = px - cx, dy = py - cy, d = sqrtf(dx * dx + dy * dy);
              if (d < d1) {
                // The old nearest must move to second place before d1 is overwritten. The offset
                // (ox, oy) is kept for placing the highlight.
                d2 = d1;
                d1 = d;
                ox = dx;
                oy = dy;
              } else if (d < d2) {
                d2 = d;
              }
            }
          // Zero where two centres are equally far, growing towards the middle of the cell.
          const float edge = (d2 - d1) * 0.5f;  // distance to the cell wall
          Rgb col;
          if (edge < 1.6f)
            col = wall;
          else {
            // At a cell's centre d2 is about 12.4, so edge is 6.2 and t about -0.24; the clamp in
            // lerp turns that into the pure centre colour. At edge = 1.6, t is 1 and gives the rim
            // colour.
            const float t = 1.0f - (edge - 1.6f) / (sy * 0.5f - 1.6f);  // 0 centre, 1 wall
            col = t < 0.55f ? lerp(centre, mid, t / 0.55f) : lerp(mid, rim, (t - 0.55f) / 0.45f);
            if (in_ellipse(ox, oy, -2.2f, -2.2f, 1.8f, 1.2f, -0.7f)) col = {255, 255, 255};
          }
          r += col.r;
          g += col.g;
          b += col.b;
        }
      canvas_mix(&c, x, y, {r / 16, g / 16, b / 16}, 1.0f);
    }
  return c;
}

// ---- bars --------------------------------------------------------------------------------

// Bands of period 8 along t = x * kx + y * ky (wrapping at 32), each lit from its middle.
static Canvas make_bars(const Rgb *colours, int kx, int ky) {
  // Needs four entries in colours. Whole numbers for kx and ky make a step of 32 pixels change t
  // by a multiple of 32, so the bands join at the edges.
  Canvas c = canvas_make(32, 32, {0, 0, 0}, 1.0f);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      float r = 0, g = 0, b = 0;
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
          const float px = x + (i + 0.5f) / 4, py = y + (j + 0.5f) / 4;
          // The added 320 is ten full periods: it leaves the phase alone and keeps t from going
          // negative for small negative factors.
          const float t = fmodf(px * kx + py * ky + 320.0f, 32.0f);
          const int band = (int)(t / 8.0f);
          const float u = (t - band * 8.0f) / 8.0f;  // 0..1 across the bar
          const float lit = sinf(u * PI);
          // Full colour is reached at lit = 0.625, and above 0.9 white is mixed in, up to 60%. For
          // t = 12, band is 1, u is 0.5 and lit is 1, so {0, 255, 255} becomes {153, 255, 255}.
          Rgb col = lerp({0, 0, 0}, colours[band], std::min(1.0f, lit * 1.6f));
          if (lit > 0.9f) col = lerp(col, {255, 255, 255}, (lit - 0.9f) * 6.0f);
          r += col.r;
          g += col.g;
          b += col.b;
        }
      canvas_mix(&c, x, y, {r / 16, g / 16, b / 16}, 1.0f);
    }
  return c;
}

// ---- flowers -----------------------------------------------------------------------------

static void flower(Canvas *c, float cx, float cy, float size, int petals, float turn) {
  // Each petal paints its dark outline and then its lighter inside before the next one starts, so
  // a later outline cuts across the earlier petal and keeps overlapping petals apart.
  for (int i = 0; i < petals; i++) {
    const float a = turn + i * 2 * PI / petals;
    const float px = cx + cosf(a) * 6.5f * size, py = cy + sinf(a) * 6.5f * size;
    canvas_paint(
        c, true,
        [=](float x, float y) { return in_ellipse(x, y, px, py, 6.4f * size, 4.2f * size, a); },
        solid({230, 110, 0}));
    canvas_paint(
        c, true,
        [=](float x, float y) { return in_ellipse(x, y, px, py, 5.2f * size, 3.1f * size, a); },
        [=](float x, float y) {
          // The shade depends on the distance from the flower's centre, not the petal's: pale in
          // the middle and fully yellow from 6 * size outwards.
          const float d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (12 * size);
          return lerp({255, 255, 200}, {255, 230, 0}, d * 2.0f);
        });
  }
  // Painted after the petals to cover their inner ends.
  canvas_paint(
      c, true,
      [=](float x, float y) { return in_ellipse(x, y, cx, cy, 3.4f * size, 3.4f * size, 0); },
      solid({200, 40, 0}));
  canvas_paint(
      c, true,
      [=](float x, float y) {
        return in_ellipse(x, y, cx - 0.8f, cy - 0.8f, 1.4f * size, 1.4f * size, 0);
      },
      solid({255, 150, 0}));
}

static Canvas make_flower(void) {
  Canvas c = canvas_make(64, 64, {0, 70, 40}, 1.0f);
  // The wavy lines repeat every 8 pixels in x and every 32 in y, both divisors of 64, so they join
  // at the edges. The added 64 keeps fmodf's argument positive at the left edge, where the sine
  // can pull it below zero.
  canvas_paint(
      &c, true,
      [](float x, float y) { return fmodf(x + 2.0f * sinf(y * PI / 16.0f) + 64.0f, 8.0f) < 1.2f; },
      solid({0, 100, 60}));
  const float leaves[][3] = {{44, 22, 0.7f}, {52, 28, -0.6f}, {12, 44, 2.3f}, {22, 58, 0.9f}};
  // Leaves come before the flowers so that the petals lie on top of them.
  for (const auto &l : leaves)
    canvas_paint(
        &c, true, [&](float x, float y) { return in_ellipse(x, y, l[0], l[1], 6.0f, 2.6f, l[2]); },
        solid({0, 190, 40}));
  flower(&c, 18, 18, 1.0f, 6, 0.2f);
  flower(&c, 49, 48, 0.75f, 5, 0.9f);
  const float dots[][2] = {{50, 10}, {8, 50}, {34, 36}, {60, 30}};
  for (const auto &d : dots)
    canvas_paint(
        &c, true, [&](float x, float y) { return in_ellipse(x, y, d[0], d[1], 1.6f, 1.6f, 0); },
        solid({255, 255, 255}));
  return c;
}

// A failed write adds one to *failures and the remaining textures are still made. The counter is
// never reset here, so the caller must initialise it.
void make_textures(const std::string &dir, int *failures) {
  auto put = [&](const Canvas &c, const char *name) {
    if (canvas_write_raw(c, dir + "/" + name) != 0) ++*failures;
  };
  // The size in each name is plain text that put does not check against the canvas, so changing a
  // canvas size means changing the name too.
  put(make_carrot(0), "carrot64x64.raw");
  put(make_carrot(1), "carrot64x64_2.raw");
  put(make_bunny(0), "bunny64x64.raw");
  put(make_bunny(1), "bunny64x64_2.raw");
  put(make_honey({210, 255, 255}, {0, 255, 255}, {0, 140, 210}, {0, 0, 90}), "honeyBlue64x64.raw");
  put(make_honey({255, 255, 80}, {255, 190, 0}, {255, 100, 0}, {70, 20, 0}),
      "honeyOrange64x64.raw");
  const Rgb warm[4] = {{255, 0, 0}, {255, 200, 0}, {255, 0, 255}, {255, 100, 0}};
  const Rgb cool[4] = {{0, 255, 0}, {0, 255, 255}, {0, 80, 255}, {200, 255, 0}};
  // Factors 1, 1 give diagonal bars, and 0, 1 horizontal ones.
  put(make_bars(cool, 1, 1), "barz32x32_2.raw");
  put(make_bars(warm, 0, 1), "barz32x32.raw");
  put(make_flower(), "flowerYellowGrandMa64x64.raw");
}
