// fx_warp_wasm.cpp -- the inner row loops of the sine warp and the tunnel with WebAssembly SIMD
// (-msimd128): the coordinates of four pixels at once, from the same operands in the
// same order as the portable loops of fx_warp.cpp and fx_tunnel.cpp, so every pixel is theirs
// (the tunnel's angles by a nearby arctangent that decides the texel where it is sure to).
#include <string.h>
#include <wasm_simd128.h>

#include "fx/fx.h"
#include "fx/fx_local.h"

// The lanes of v (two doubles) that lie in [lo, hi), as 32-bit masks in lanes 0 and 1.
static inline v128_t in_range2(v128_t v, double lo, double hi) {
  const v128_t m =
      wasm_v128_and(wasm_f64x2_ge(v, wasm_f64x2_splat(lo)), wasm_f64x2_lt(v, wasm_f64x2_splat(hi)));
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
  const v128_t clamped =
      wasm_i32x4_min(wasm_i32x4_max(t, wasm_i32x4_splat(0)), wasm_i32x4_splat(top));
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
                                       in_range2(wasm_f64x2_abs(b), 0.0, 2147483648.0), 0, 1, 4, 5);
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

// The arctangents of four ratios in single precision, within 4e-7 of fx_atan's: about 1 / y
// where |y| > 1 (one division, relative error 2^-24, moving atan by at most 3e-8), then
// atan(c) + atan(t) with c = k/8 the nearest eighth, t = (y - c) / (1 + y c) (|t| <= 1/16 and a
// little for a k rounded the other way; three roundings, under 1.5e-7) and atan t by Taylor to
// t^7 (what it leaves out is below 1e-9); atan(c) rounded to single (6e-8), the last addition
// and subtraction (6e-8 each), and the ratio itself taken to single (3e-8).
static inline v128_t atan_near4(v128_t x) {
  // atan(k / 8) rounded to single precision, k = 0..8.
  static const float ATAN_EIGHTHS[9] = {0.0f,           0x1.fd5baap-4f, 0x1.f5b76p-3f,
                                        0x1.6f6194p-2f, 0x1.dac67p-2f,  0x1.1e00bap-1f,
                                        0x1.4978fap-1f, 0x1.700a7cp-1f, 0x1.921fb6p-1f};
  const v128_t one = wasm_f32x4_splat(1.0f);
  const v128_t ax = wasm_f32x4_abs(x);
  const v128_t above = wasm_f32x4_gt(ax, one);
  const v128_t y = wasm_v128_bitselect(wasm_f32x4_div(one, ax), ax, above);
  const v128_t k = wasm_i32x4_trunc_sat_f32x4(
      wasm_f32x4_add(wasm_f32x4_mul(y, wasm_f32x4_splat(8.0f)), wasm_f32x4_splat(0.5f)));
  const v128_t c = wasm_f32x4_mul(wasm_f32x4_convert_i32x4(k), wasm_f32x4_splat(0.125f));
  const v128_t t = wasm_f32x4_div(wasm_f32x4_sub(y, c), wasm_f32x4_add(one, wasm_f32x4_mul(y, c)));
  const v128_t z = wasm_f32x4_mul(t, t);
  v128_t poly =
      wasm_f32x4_add(wasm_f32x4_splat(0.2f), wasm_f32x4_mul(z, wasm_f32x4_splat(-1.0f / 7.0f)));
  poly = wasm_f32x4_add(wasm_f32x4_splat(-1.0f / 3.0f), wasm_f32x4_mul(z, poly));
  const v128_t table = wasm_f32x4_make(
      ATAN_EIGHTHS[wasm_i32x4_extract_lane(k, 0)], ATAN_EIGHTHS[wasm_i32x4_extract_lane(k, 1)],
      ATAN_EIGHTHS[wasm_i32x4_extract_lane(k, 2)], ATAN_EIGHTHS[wasm_i32x4_extract_lane(k, 3)]);
  const v128_t at =
      wasm_f32x4_add(table, wasm_f32x4_add(t, wasm_f32x4_mul(wasm_f32x4_mul(t, z), poly)));
  const v128_t folded =
      wasm_v128_bitselect(wasm_f32x4_sub(wasm_f32x4_splat(0x1.921fb6p+0f), at), at, above);
  // The sign of x back (the bit pattern's top bit).
  return wasm_v128_or(folded, wasm_v128_and(x, wasm_i32x4_splat((int32_t)0x80000000u)));
}

// The texel row of an angle as the portable loop takes it.
static inline int64_t texel_row(double angle, double turn, int64_t h) {
  const double a = angle * (double)0.15915458f;
  return fx_trunc64((a - turn) * (double)h * 4.0) & (h - 1);
}

// Only the texel's row comes from the angle, through steps that each keep the order of their
// operands (products by positive factors, a difference, a truncation): so the row of fx_atan's
// angle lies between the rows of any two angles either side of it. Taken from the near
// arctangent less and plus 4e-6 (ten times its error), the rows nearly always agree, and then
// that row is the one fx_atan's angle gives; where they do not (a row's edge within reach),
// where the ratio is not an ordinary number, or beyond 32-bit rows, fx_atan itself decides.
void fx_tunnel_row_wasm(const double *ratio, const float *depth, double turn, double scroll,
                        const Image *texture, Pixel *out) {
  const int64_t w = texture->width, h = texture->height;
  const Pixel *texels = texture->pixels;
  const v128_t angle_scale = wasm_f64x2_splat((double)0.15915458f);
  const v128_t turnv = wasm_f64x2_splat(turn), scrollv = wasm_f64x2_splat(scroll);
  const v128_t hv = wasm_f64x2_splat((double)h), wv = wasm_f64x2_splat((double)w);
  const v128_t four = wasm_f64x2_splat(4.0), depth_scale = wasm_f64x2_splat((double)0.004f);
  const v128_t margin = wasm_f64x2_splat(4e-6);
  const v128_t row_mask = wasm_i32x4_splat((int32_t)(h - 1));
  // The texture's pixels lie in the 32-bit address space: row * w + col fits 32 bits.
  const v128_t width = wasm_i32x4_splat((int32_t)w);
  for (int x = 0; x < FB_WIDTH; x += 4) {
    const v128_t r0 = wasm_v128_load(ratio + x), r1 = wasm_v128_load(ratio + x + 2);
    // Ordinary ratios: |r| <= 2^60 (NaN fails the test).
    const v128_t ordinary =
        wasm_i32x4_shuffle(in_range2(wasm_f64x2_abs(r0), 0.0, 0x1p60),
                           in_range2(wasm_f64x2_abs(r1), 0.0, 0x1p60), 0, 1, 4, 5);
    const v128_t near = atan_near4(wasm_i32x4_shuffle(
        wasm_f32x4_demote_f64x2_zero(r0), wasm_f32x4_demote_f64x2_zero(r1), 0, 1, 4, 5));
    // row = (a - turn) h 4 with a = angle 0.15915458f; col = (depth - scroll) w 0.004f.
    v128_t lo_v[2], hi_v[2], col_v[2];
    const v128_t d4 = wasm_v128_load(depth + x);
    for (int k = 0; k < 2; ++k) {
      const v128_t angle =
          wasm_f64x2_promote_low_f32x4(k == 0 ? near : wasm_i64x2_shuffle(near, near, 1, 0));
      const v128_t lo = wasm_f64x2_mul(wasm_f64x2_sub(angle, margin), angle_scale);
      const v128_t hi = wasm_f64x2_mul(wasm_f64x2_add(angle, margin), angle_scale);
      lo_v[k] = wasm_f64x2_mul(wasm_f64x2_mul(wasm_f64x2_sub(lo, turnv), hv), four);
      hi_v[k] = wasm_f64x2_mul(wasm_f64x2_mul(wasm_f64x2_sub(hi, turnv), hv), four);
      const v128_t d = wasm_f64x2_promote_low_f32x4(k == 0 ? d4 : wasm_i64x2_shuffle(d4, d4, 1, 0));
      col_v[k] = wasm_f64x2_mul(wasm_f64x2_mul(wasm_f64x2_sub(d, scrollv), wv), depth_scale);
    }
    // Both ends inside (-2^31, 2^31), where the 32-bit truncation is fx_trunc64's.
    const double lim = 2147483648.0;
    const v128_t in32 =
        wasm_v128_and(wasm_i32x4_shuffle(in_range2(lo_v[0], -lim + 1.0, lim),
                                         in_range2(lo_v[1], -lim + 1.0, lim), 0, 1, 4, 5),
                      wasm_i32x4_shuffle(in_range2(hi_v[0], -lim + 1.0, lim),
                                         in_range2(hi_v[1], -lim + 1.0, lim), 0, 1, 4, 5));
    const v128_t lo_row = wasm_i32x4_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(lo_v[0]),
                                             wasm_i32x4_trunc_sat_f64x2_zero(lo_v[1]), 0, 1, 4, 5);
    const v128_t hi_row = wasm_i32x4_shuffle(wasm_i32x4_trunc_sat_f64x2_zero(hi_v[0]),
                                             wasm_i32x4_trunc_sat_f64x2_zero(hi_v[1]), 0, 1, 4, 5);
    const v128_t sure = wasm_v128_and(wasm_v128_and(ordinary, in32), wasm_i32x4_eq(lo_row, hi_row));
    v128_t rows = wasm_v128_and(lo_row, row_mask);
    if (!wasm_i32x4_all_true(sure)) {
      int32_t r[4];
      wasm_v128_store(r, rows);
      const uint32_t lanes = wasm_i32x4_bitmask(sure);
      for (int j = 0; j < 4; ++j)
        if (!(lanes >> j & 1)) r[j] = (int32_t)texel_row(fx_atan(ratio[x + j]), turn, h);
      rows = wasm_v128_load(r);
    }
    const v128_t at =
        wasm_i32x4_add(wasm_i32x4_mul(rows, width), texel_coords4(col_v[0], col_v[1], w - 1));
    out[x] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 0)];
    out[x + 1] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 1)];
    out[x + 2] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 2)];
    out[x + 3] = texels[(uint32_t)wasm_i32x4_extract_lane(at, 3)];
  }
}
