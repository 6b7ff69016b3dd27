// tri_fill.cpp -- the depth buffer and the flat, depth-tested triangle fill.
#include <math.h>

#include "mesh3d/mesh3d.h"

static float depth_buffer[FB_PIXELS];

float *zbuf_data(void) { return depth_buffer; }

void zbuf_clear(void) {
  for (int i = 0; i < FB_PIXELS; ++i) depth_buffer[i] = DEPTH_FAR;
}

// Screen rows are truncated to integers: a corner must be finite and within the 32-bit range.
static bool corner_usable(const MeshVertex *v) {
  const float limit = 2147483648.0f;
  return isfinite(v->sx) && isfinite(v->sy) && fabsf(v->sx) < limit && fabsf(v->sy) < limit;
}

struct EdgePoint {
  float x, z;
};

// The point of the edge a -> b on row y, measured from a: the row difference times the value
// difference first, then divided by the edge's row difference, then the base added.
static EdgePoint edge_at(const MeshVertex *a, int64_t ya, const MeshVertex *b, int64_t yb,
                         int64_t y) {
  double dy = (double)(y - ya), span = (double)(yb - ya);
  EdgePoint p;
  p.x = (float)((double)a->sx + dy * ((double)b->sx - (double)a->sx) / span);
  p.z = (float)((double)a->sz + dy * ((double)b->sz - (double)a->sz) / span);
  return p;
}

void tri_fill(const MeshVertex *v0, const MeshVertex *v1, const MeshVertex *v2, uint8_t r,
              uint8_t g, uint8_t b, Pixel *picture) {
  if (!corner_usable(v0) || !corner_usable(v1) || !corner_usable(v2)) return;

  // Bubble the corners into top, middle, bottom by sy; equal rows keep their given order.
  const MeshVertex *s[3] = {v0, v1, v2};
  for (;;) {
    if (s[0]->sy > s[1]->sy) {
      const MeshVertex *t = s[0];
      s[0] = s[1];
      s[1] = t;
    } else if (s[1]->sy > s[2]->sy) {
      const MeshVertex *t = s[1];
      s[1] = s[2];
      s[2] = t;
    } else {
      break;
    }
  }
  const MeshVertex *top = s[0], *mid = s[1], *bot = s[2];
  const int64_t yt = (int64_t)top->sy, ym = (int64_t)mid->sy, yb = (int64_t)bot->sy;

  const int64_t first = yt < 0 ? 0 : yt;
  const int64_t last = yb < FB_HEIGHT - 1 ? yb : FB_HEIGHT - 1;
  const Pixel ink = {r, g, b, 0};
  for (int64_t y = first; y <= last; ++y) {
    EdgePoint shrt, lng;
    if (y <= ym) {
      shrt = yt == ym ? EdgePoint{mid->sx, mid->sz} : edge_at(top, yt, mid, ym, y);
      lng = yt == yb ? EdgePoint{bot->sx, bot->sz} : edge_at(top, yt, bot, yb, y);
    } else {
      shrt = edge_at(bot, yb, mid, ym, y);
      lng = edge_at(bot, yb, top, yt, y);
    }
    EdgePoint left = shrt, right = lng;
    if (lng.x < shrt.x) {
      left = lng;
      right = shrt;
    }
    const float xl = left.x, xr = right.x;
    if (xr < 0.0f || xl > (float)(FB_WIDTH - 1)) continue;
    const int xs = xl < 0.0f ? 0 : (int)xl;
    const int xe = xr > (float)(FB_WIDTH - 1) ? FB_WIDTH - 1 : (int)xr;
    const double zl = left.z, dz = (double)right.z - (double)left.z;
    const double dx = (double)xr - (double)xl;
    Pixel *row = picture + y * FB_WIDTH;
    float *depth = depth_buffer + y * FB_WIDTH;
    for (int x = xs; x <= xe; ++x) {
      const float z = xr == xl ? left.z : (float)(zl + ((double)x - (double)xl) * dz / dx);
      if (z <= depth[x]) {
        row[x] = ink;
        depth[x] = z;
      }
    }
  }
}
