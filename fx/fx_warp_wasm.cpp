// fx_warp_wasm.cpp -- the inner row loops of the sine warp and the tunnel with WebAssembly SIMD
// (-msimd128): the coordinates of four pixels at once, from the same operands in the
// same order as the portable loops of fx_warp.cpp and fx_tunnel.cpp, so every pixel is theirs.
#include <string.h>
#include <wasm_simd128.h>

#include "fx/fx.h"
#include "fx/fx_local.h"

// The lanes of v (two doubles) that lie in [lo, hi), as 32-bit masks in lanes 0 and 1.
static inline v128_t in_range2(v128_t v, double lo, double hi) {
  const v128_t m = wasm_v128_and(wasm_f64x2_ge(v, wasm_f64x2_splat(lo)),
                                 wasm_f64x2_lt(v, wasm_f64x2_splat(hi)));
  return wasm_i32x4_shuffle(m, wasm_i32x4_splat(0), 0, 2, 4, 4);
}

// fx_trunc64 of four doubles (a: lanes 0, 1; b: lanes 2, 3), clamped to 0..top. Where
// fx_trunc64 gives a value, the saturating 32-bit conversion clamps to the same bound (both are
// truncations toward zero, and saturation keeps the order); where it gives 0 (outside the
// 64-bit range, NaN) the mask gives 0.
static inline v128_t trunc_clamp4(v128_t a, v128_t b, int top) {
  const double lo = -9223372036854775808.0, hi = 9223372036854775808.0;
  const v128_t t = wasm_i32x4_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(a),
                                      wasm_i32x4_trunc_sat_f64x2_zero(b), 0, 1, 4, 5);
  const v128_t ok = wasm_i32x4_shuffle(in_range2(a, lo, hi), in_range2(b, lo, hi), 0, 1, 4, 5);
  const v128_t clamped = wasm_i32x4_min(wasm_i32x4_max(t, wasm_i32x4_splat(0)),
                                        wasm_i32x4_splat(top));
  return wasm_v128_and(clamped, ok);
}

void fx_warp_row_wasm(const Pixel *picture, int y, double ax, double ay_cos_y, double sin_y,
                      const double *col_sin, const double *col_cos, Pixel *out) {
  const v128_t axv = wasm_f64x2_splat(ax), sin_yv = wasm_f64x2_splat(sin_y);
  const v128_t yv = wasm_f64x2_splat((double)y), ay_cos_yv = wasm_f64x2_splat(ay_cos_y);
  const v128_t width = wasm_i32x4_splat(FB_WIDTH);
  v128_t xv = wasm_f64x2_make(0.0, 1.0);
  const v128_t two = wasm_f64x2_splat(2.0);
  for (int x = 0; x < FB_WIDTH; x += 4) {
    const v128_t x1 = wasm_f64x2_add(xv, two);
    // sx = x + ax sin_x + sin_y, sy = y + cos_x + ay cos_y, summed left to right.
    const v128_t sx0 = wasm_f64x2_add(
        wasm_f64x2_add(xv, wasm_f64x2_mul(axv, wasm_v128_load(col_sin + x))), sin_yv);
    const v128_t sx1 = wasm_f64x2_add(
        wasm_f64x2_add(x1, wasm_f64x2_mul(axv, wasm_v128_load(col_sin + x + 2))), sin_yv);
    const v128_t sy0 = wasm_f64x2_add(wasm_f64x2_add(yv, wasm_v128_load(col_cos + x)), ay_cos_yv);
    const v128_t sy1 =
        wasm_f64x2_add(wasm_f64x2_add(yv, wasm_v128_load(col_cos + x + 2)), ay_cos_yv);
    const v128_t at = wasm_i32x4_add(wasm_i32x4_mul(trunc_clamp4(sy0, sy1, FB_HEIGHT - 1), width),
                                     trunc_clamp4(sx0, sx1, FB_WIDTH - 1));
    out[x] = picture[wasm_i32x4_extract_lane(at, 0)];
    out[x + 1] = picture[wasm_i32x4_extract_lane(at, 1)];
    out[x + 2] = picture[wasm_i32x4_extract_lane(at, 2)];
    out[x + 3] = picture[wasm_i32x4_extract_lane(at, 3)];
    xv = wasm_f64x2_add(x1, two);
  }
}

// Texture coordinates of four pixels (a: lanes 0, 1; b: lanes 2, 3): fx_trunc64(v) & mask.
// Below 2^31 in magnitude the 32-bit truncation has the same low 31 bits, and mask (a texture
// side less one) has no others; any lane beyond that takes fx_trunc64 itself.
static inline v128_t texel_coords4(v128_t a, v128_t b, int64_t mask) {
  const v128_t ok = wasm_i32x4_shuffle(in_range2(wasm_f64x2_abs(a), 0.0, 2147483648.0),
                                       in_range2(wasm_f64x2_abs(b), 0.0, 2147483648.0), 0, 1, 4,
                                       5);
  if (wasm_i32x4_all_true(ok)) {
    const v128_t t = wasm_i32x4_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(a),
                                        wasm_i32x4_trunc_sat_f64x2_zero(b), 0, 1, 4, 5);
    return wasm_v128_and(t, wasm_i32x4_splat((int32_t)mask));
  }
  return wasm_i32x4_make((int32_t)(fx_trunc64(wasm_f64x2_extract_lane(a, 0)) & mask),
                         (int32_t)(fx_trunc64(wasm_f64x2_extract_lane(a, 1)) & mask),
                         (int32_t)(fx_trunc64(wasm_f64x2_extract_lane(b, 0)) & mask),
                         (int32_t)(fx_trunc64(wasm_f64x2_extract_lane(b, 1)) & mask));
}

void fx_tunnel_texels_wasm(const double *angle, const float *depth, double turn, double scroll,
                           const Image *texture, Pixel *out) {
  const int64_t w = texture->width, h = texture->height;
  const Pixel *texels = texture->pixels;
  const v128_t angle_scale = wasm_f64x2_splat((double)0.15915458f);
  const v128_t turnv = wasm_f64x2_splat(turn), scrollv = wasm_f64x2_splat(scroll);
  const v128_t hv = wasm_f64x2_splat((double)h), wv = wasm_f64x2_splat((double)w);
  const v128_t four = wasm_f64x2_splat(4.0), depth_scale = wasm_f64x2_splat((double)0.004f);
  // The texture's pixels lie in the 32-bit address space: row * w + col fits 32 bits.
  const v128_t width = wasm_i32x4_splat((int32_t)w);
  for (int x = 0; x < FB_WIDTH; x += 4) {
    // row = (a - turn) h 4 with a = angle 0.15915458f; col = (depth - scroll) w 0.004f.
    v128_t row_v[2], col_v[2];
    const v128_t d4 = wasm_v128_load(depth + x);
    for (int k = 0; k < 2; ++k) {
      const v128_t a = wasm_f64x2_mul(wasm_v128_load(angle + x + 2 * k), angle_scale);
      row_v[k] = wasm_f64x2_mul(wasm_f64x2_mul(wasm_f64x2_sub(a, turnv), hv), four);
      const v128_t d = wasm_f64x2_promote_low_f32x4(k == 0 ? d4 : wasm_i64x2_shuffle(d4, d4, 1, 0));
      col_v[k] = wasm_f64x2_mul(wasm_f64x2_mul(wasm_f64x2_sub(d, scrollv), wv), depth_scale);
    }
    const v128_t at = wasm_i32x4_add(wasm_i32x4_mul(texel_coords4(row_v[0], row_v[1], h - 1), width),
                                     texel_coords4(col_v[0], col_v[1], w - 1));
    out[x] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 0)];
    out[x + 1] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 1)];
    out[x + 2] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 2)];
    out[x + 3] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 3)];
  }
}
