// fx_warp.cpp -- the sine displacement warp of a picture onto itself.
#include <string.h>

#include "fx/fx.h"
#include "fx/fx_local.h"

// Every call overwrites it completely before copying it back.
static FrameBuffer warp_scratch;

// Row y of the warp into out (FB_WIDTH pixels); in a WebAssembly build with SIMD, the same loop
// four pixels at a time.
static void warp_row(const Pixel *picture, int y, float ax, float ay, double sin_y, double cos_y,
                     const double *col_sin, const double *col_cos, Pixel *out) {
#if defined(FX_HAVE_WASM_PATH)
  fx_warp_row_wasm(picture, y, (double)ax, (double)ay * cos_y, sin_y, col_sin, col_cos, out);
#else
  for (int x = 0; x < FB_WIDTH; ++x) {
    int64_t sx = fx_trunc64((double)x + (double)ax * col_sin[x] + sin_y);
    int64_t sy = fx_trunc64((double)y + col_cos[x] + (double)ay * cos_y);
    if (sx < 0) sx = 0;
    if (sx > FB_WIDTH - 1) sx = FB_WIDTH - 1;
    if (sy < 0) sy = 0;
    if (sy > FB_HEIGHT - 1) sy = FB_HEIGHT - 1;
    out[x] = picture[sy * FB_WIDTH + sx];
  }
#endif
}

void fx_warp(Pixel *picture, int32_t t_ms, float fx, float fy, float ax, float ay, float speed) {
  double phi = (double)t_ms * (double)speed;
  // The column terms do not depend on the row: one sine and cosine per column per call.
  double col_sin[FB_WIDTH], col_cos[FB_WIDTH];
  for (int x = 0; x < FB_WIDTH; ++x) {
    double tx = (double)x * (double)fx + phi;
    col_sin[x] = fx_sin(tx);
    col_cos[x] = fx_cos(tx);
  }
  for (int y = 0; y < FB_HEIGHT; ++y) {
    double ty = (double)y * (double)fy + phi;
    double sin_y = fx_sin(ty), cos_y = fx_cos(ty);
    warp_row(picture, y, ax, ay, sin_y, cos_y, col_sin, col_cos, warp_scratch + y * FB_WIDTH);
  }
  memcpy(picture, warp_scratch, sizeof warp_scratch);
}
