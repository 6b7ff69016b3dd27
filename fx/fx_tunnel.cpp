// fx_tunnel.cpp -- a textured tunnel mapped by distance and angle from a centre.
#include <math.h>

#include "fx/fx.h"
#include "fx/fx_local.h"

// The texels of one row (FB_WIDTH pixels) from its ratios and depths: the ratios' arctangents
// in one fx_atan_n call, then the texels; in a WebAssembly build with SIMD, the same texels
// four pixels at a time.
static void tunnel_row(const double *ratio, const float *depth, double turn, double scroll,
                       const Image *texture, Pixel *out) {
#if defined(FX_HAVE_WASM_PATH)
  fx_tunnel_row_wasm(ratio, depth, turn, scroll, texture, out);
#else
  double angle[FB_WIDTH];
  fx_atan_n(ratio, angle, FB_WIDTH);
  const int64_t w = texture->width, h = texture->height;
  const Pixel *texels = texture->pixels;
  for (int x = 0; x < FB_WIDTH; ++x) {
    const double a = angle[x] * (double)0.15915458f;
    const int64_t row = fx_trunc64((a - turn) * (double)h * 4.0) & (h - 1);
    const int64_t col =
        fx_trunc64(((double)depth[x] - scroll) * (double)w * (double)0.004f) & (w - 1);
    out[x] = texels[row * w + col];
  }
#endif
}

// A row at a time: the distances and the ratios of the whole row first, then their
// arctangents and the texels. Every value is computed from the same operands in the
// same order as pixel by pixel.
void fx_tunnel(int32_t t_ms, float cx, float cy, const Image *texture, Pixel *picture) {
  if (!texture || !texture->pixels || texture->width < 1 || texture->height < 1) return;
  const double t = (double)t_ms;
  const double turn = (double)0.0001f * t;
  const double scroll = (double)0.1f * t;
  // The column offsets do not depend on the row (the centre only ever moves down).
  double dx2[FB_WIDTH], dxf[FB_WIDTH];
  for (int x = 0; x < FB_WIDTH; ++x) {
    const double dx = (double)x - (double)cx;
    dx2[x] = dx * dx;
    dxf[x] = (double)(float)dx;
  }
  double ratio[FB_WIDTH];
  float depth[FB_WIDTH];
  for (int y = 0; y < FB_HEIGHT; ++y) {
    double dy = (double)y - (double)cy;
    const float dy2 = (float)(dy * dy);
    // The only guard against dividing by zero below: once a row meets the centre's row, the
    // centre moves down a little, from the row's first pixel on, for the rest of the picture.
    // (Checked again at each further pixel of the row it would change nothing: dy is no longer
    // 0, or raising the centre left it where it was.)
    if (dy == 0.0) cy = (float)((double)cy + (double)0.1f);
    dy = (double)y - (double)cy;
    for (int x = 0; x < FB_WIDTH; ++x) {
      const double r = sqrt(dx2[x] + (double)dy2);
      depth[x] = (float)(200.0 / r * 80.0);
      ratio[x] = dxf[x] / dy;
    }
    tunnel_row(ratio, depth, turn, scroll, texture, picture + y * FB_WIDTH);
  }
}
