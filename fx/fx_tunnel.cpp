// fx_tunnel.cpp -- a textured tunnel mapped by distance and angle from a centre.
#include <math.h>

#include "fx/fx.h"
#include "fx/fx_local.h"

void fx_tunnel(float cx, float cy, const Image *texture, Pixel *picture) {
  if (!texture || !texture->pixels || texture->width < 1 || texture->height < 1) return;
  const int64_t w = texture->width, h = texture->height;
  const Pixel *texels = texture->pixels;
  const double t = (double)demo_time;
  const double turn = (double)0.0001f * t;
  const double scroll = (double)0.1f * t;
  for (int y = 0; y < FB_HEIGHT; ++y) {
    double dy = (double)y - (double)cy;
    float dy2 = (float)(dy * dy);
    Pixel *out = picture + y * FB_WIDTH;
    for (int x = 0; x < FB_WIDTH; ++x) {
      double dx = (double)x - (double)cx;
      double r = sqrt(dx * dx + (double)dy2);
      float depth = (float)(200.0 / r * 80.0);
      // The only guard against dividing by zero below: once a row meets the centre's row,
      // the centre moves down a little for the rest of the picture.
      if (dy == 0.0) cy = (float)((double)cy + (double)0.1f);
      dy = (double)y - (double)cy;
      double a = fx_atan((double)(float)dx / dy) * (double)0.15915458f;
      int64_t row = fx_trunc64((a - turn) * (double)h * 4.0) & (h - 1);
      int64_t col = fx_trunc64(((double)depth - scroll) * (double)w * (double)0.004f) & (w - 1);
      out[x] = texels[row * w + col];
    }
  }
}
