// fx_local.h -- helpers shared by the effects of the fx library.
#pragma once

#include <stdint.h>

// Truncation toward zero into a 64-bit integer. Values outside the 64-bit range, infinities
// and NaN give 0, so a runaway coordinate lands on texel 0 instead of being undefined.
// -2^63 and 2^63 are exact doubles: everything from the one up to below the other converts.
static inline int64_t fx_trunc64(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return (int64_t)v;
}

#if defined(FX_HAVE_WASM_PATH)
struct Image;
struct Pixel;
// The inner loops of fx_warp and fx_tunnel with WebAssembly SIMD (fx_warp_wasm.cpp), giving
// the portable loops' pixels. A WebAssembly build with SIMD runs them always.
// Row y of the warp into out (FB_WIDTH pixels) from picture; ay_cos_y = ay * cos_y.
void fx_warp_row_wasm(const Pixel *picture, int y, double ax, double ay_cos_y, double sin_y,
                      const double *col_sin, const double *col_cos, Pixel *out);
// A row of the tunnel's texels (FB_WIDTH pixels) from its ratios dx / dy (whose fx_atan are
// the angles) and depths; texture has pixels and sides of at least 1.
void fx_tunnel_row_wasm(const double *ratio, const float *depth, double turn, double scroll,
                        const Image *texture, Pixel *out);
#endif

// Clamp to 0..255 of a value already taken as 16 bits.
static inline unsigned char fx_clamp_byte(int v) {
  return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
}
