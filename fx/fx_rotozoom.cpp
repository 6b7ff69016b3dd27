// fx_rotozoom.cpp -- a rotating, zooming tiling of a square texture.
#include "fx/fx.h"
#include "fx/fx_local.h"

void fx_rotozoom(float angle, float zoom, const Image *texture, Pixel *picture) {
  if (!texture || !texture->pixels || texture->width < 1 || texture->width != texture->height)
    return;
  const int64_t n = texture->width;
  const int64_t mask = n - 1;
  const Pixel *texels = texture->pixels;
  double c = (double)zoom * fx_cos((double)angle);
  double s = (double)zoom * fx_sin((double)angle);
  // Coordinates are stepped, not recomputed, so rounding accumulates the same way every frame.
  double row_u = (double)(n / 2) - 80.0 * c + 50.0 * s;
  double row_v = (double)(n / 2) - 80.0 * s - 50.0 * c;
  for (int y = 0; y < FB_HEIGHT; ++y) {
    double u = row_u, v = row_v;
    Pixel *out = picture + y * FB_WIDTH;
    for (int x = 0; x < FB_WIDTH; ++x) {
      int64_t col = fx_trunc64(u) & mask;
      int64_t row = fx_trunc64(v) & mask;
      out[x] = texels[row * n + col];
      u += c;
      v += s;
    }
    row_u -= s;
    row_v += c;
  }
}
