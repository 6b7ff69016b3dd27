// fx_math_wasm.cpp -- fx_atan_n two arguments at a time with WebAssembly SIMD (-msimd128): the
// steps of fx_math_avx2.cpp, lane by lane in 64-bit floating point, so the bits are fx_atan's.
#include <wasm_simd128.h>

#include "fx/fx.h"
#include "fx/fx_math_local.h"

// Two doubles to a vector. IEEE addition, subtraction, multiplication, division, absolute
// value, negation and comparison act on each lane as on a scalar double, and WebAssembly SIMD
// has no fused multiply-add, so each helper is its scalar namesake of fx_math_local.h.
typedef v128_t F64x2;

static inline F64x2 splat(double v) { return wasm_f64x2_splat(v); }

// c ? a : b, lane by lane; c is a mask of all ones or all zeros per lane.
static inline F64x2 select(v128_t c, F64x2 a, F64x2 b) { return wasm_v128_bitselect(a, b, c); }

static inline void two_sum2(F64x2 a, F64x2 b, F64x2 *s, F64x2 *e) {
  const F64x2 sum = wasm_f64x2_add(a, b);
  const F64x2 bv = wasm_f64x2_sub(sum, a);
  *e = wasm_f64x2_add(wasm_f64x2_sub(a, wasm_f64x2_sub(sum, bv)), wasm_f64x2_sub(b, bv));
  *s = sum;
}

static inline void split2(F64x2 a, F64x2 *hi, F64x2 *lo) {
  const F64x2 c = wasm_f64x2_mul(splat(134217729.0), a);
  const F64x2 h = wasm_f64x2_sub(c, wasm_f64x2_sub(c, a));
  *hi = h;
  *lo = wasm_f64x2_sub(a, h);
}

static inline void two_prod2(F64x2 a, F64x2 b, F64x2 *p, F64x2 *e) {
  F64x2 ah, al, bh, bl;
  split2(a, &ah, &al);
  split2(b, &bh, &bl);
  const F64x2 prod = wasm_f64x2_mul(a, b);
  const F64x2 s1 =
      wasm_f64x2_add(wasm_f64x2_sub(wasm_f64x2_mul(ah, bh), prod), wasm_f64x2_mul(ah, bl));
  *e = wasm_f64x2_add(wasm_f64x2_add(s1, wasm_f64x2_mul(al, bh)), wasm_f64x2_mul(al, bl));
  *p = prod;
}

// The 64-bit lane masks of a comparison as 32-bit lanes 0 and 1 (lanes 2 and 3 zero).
static inline v128_t narrow_mask(v128_t m) {
  return wasm_i32x4_shuffle(m, wasm_i32x4_splat(0), 0, 2, 4, 4);
}

// Which side of 1 the lanes' |x| lie on: both at most 1, both above 1, or either (MIXED, also
// for the special arguments NaN, tiny and huge). The two one-sided forms leave out the choices
// and the special cases that cannot arise; what remains is the same arithmetic in the same
// order, so all three give the same bits.
enum { MIXED, BELOW, ABOVE };

// select(above_one, a, b) where the side is known.
template <int SIDE>
static inline F64x2 side(v128_t above_one, F64x2 a, F64x2 b) {
  if (SIDE == BELOW) return b;
  if (SIDE == ABOVE) return a;
  return select(above_one, a, b);
}

// fx_atan of both lanes of x: atan_reduce and atan_finish of fx_math_avx2.cpp.
template <int SIDE>
static inline F64x2 atan2_kernel(F64x2 x) {
  const F64x2 one = splat(1.0);
  const F64x2 ax = wasm_f64x2_abs(x);
  const v128_t is_nan = wasm_f64x2_ne(ax, ax);
  const v128_t above_one = wasm_f64x2_gt(ax, one);
  // k = round(8 x) below one (clamped first, so that NaN and huge values convert safely);
  // k = round(8 / x) above it: minus the sum of the comparisons' all-ones masks.
  v128_t k_below = wasm_i32x4_splat(0), k_above = wasm_i32x4_splat(0);
  if (SIDE != ABOVE) {
    const F64x2 clamped = SIDE == BELOW ? ax : select(wasm_v128_or(above_one, is_nan), one, ax);
    k_below = wasm_i32x4_trunc_sat_f64x2_zero(
        wasm_f64x2_add(wasm_f64x2_mul(clamped, splat(8.0)), splat(0.5)));  // 0..8
  }
  if (SIDE != BELOW) {
    static const double STEPS[8] = {0x1p+4,
                                    0x1.5555555555555p+2,
                                    0x1.999999999999ap+1,
                                    0x1.2492492492492p+1,
                                    0x1.c71c71c71c71cp+0,
                                    0x1.745d1745d1746p+0,
                                    0x1.3b13b13b13b14p+0,
                                    0x1.1111111111111p+0};
    v128_t minus_k = wasm_i64x2_splat(0);
    for (int i = 0; i < 8; ++i)
      minus_k = wasm_i64x2_add(minus_k, wasm_f64x2_le(ax, splat(STEPS[i])));
    k_above = wasm_i32x4_neg(narrow_mask(minus_k));
  }
  v128_t k, entry;
  if (SIDE == BELOW) {
    k = entry = k_below;
  } else if (SIDE == ABOVE) {
    k = k_above;
    entry = wasm_i32x4_add(k, wasm_i32x4_splat(9));
  } else {
    const v128_t above32 = narrow_mask(above_one);
    k = wasm_v128_bitselect(k_above, k_below, above32);
    entry = wasm_i32x4_add(k, wasm_v128_and(wasm_i32x4_splat(9), above32));
  }
  const F64x2 c = wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(k), splat(0.125));

  F64x2 p, p_err, d, d_err;
  two_prod2(ax, c, &p, &p_err);
  two_sum2(side<SIDE>(above_one, ax, one), side<SIDE>(above_one, c, p), &d, &d_err);
  d_err = side<SIDE>(above_one, d_err, wasm_f64x2_add(d_err, p_err));
  const F64x2 num = side<SIDE>(above_one, wasm_f64x2_sub(one, p), wasm_f64x2_sub(ax, c));
  const F64x2 inv = wasm_f64x2_div(one, d);
  const F64x2 q = wasm_f64x2_mul(num, inv);
  F64x2 u, u_err;
  two_prod2(q, d, &u, &u_err);
  const F64x2 rem = wasm_f64x2_sub(wasm_f64x2_sub(num, u), u_err);
  const F64x2 low =
      wasm_f64x2_mul(wasm_f64x2_sub(side<SIDE>(above_one, wasm_f64x2_sub(rem, p_err), rem),
                                    wasm_f64x2_mul(q, d_err)),
                     inv);
  const F64x2 t = side<SIDE>(above_one, wasm_f64x2_neg(q), q);
  const F64x2 tt = side<SIDE>(above_one, wasm_f64x2_neg(low), low);
  const F64x2 z = wasm_f64x2_mul(t, t);
  F64x2 poly = wasm_f64x2_add(splat(A11), wasm_f64x2_mul(z, splat(A13)));
  poly = wasm_f64x2_add(splat(A9), wasm_f64x2_mul(z, poly));
  poly = wasm_f64x2_add(splat(A7), wasm_f64x2_mul(z, poly));
  poly = wasm_f64x2_add(splat(A5), wasm_f64x2_mul(z, poly));
  poly = wasm_f64x2_add(splat(A3), wasm_f64x2_mul(z, poly));
  poly = wasm_f64x2_mul(wasm_f64x2_mul(t, z), poly);
  const F64x2 w = wasm_f64x2_add(tt, poly);

  // The table value plus t plus the rest, then the sign and the special arguments.
  const int e0 = wasm_i32x4_extract_lane(entry, 0), e1 = wasm_i32x4_extract_lane(entry, 1);
  F64x2 s, s_err;
  two_sum2(wasm_f64x2_make(ATAN_HI[e0], ATAN_HI[e1]), t, &s, &s_err);
  const F64x2 v = wasm_f64x2_add(
      s, wasm_f64x2_add(s_err, wasm_f64x2_add(wasm_f64x2_make(ATAN_LO[e0], ATAN_LO[e1]), w)));
  const v128_t negative = wasm_i64x2_shr(x, 63);  // the sign bit, -0 included
  F64x2 result = select(negative, wasm_f64x2_neg(v), v);
  if (SIDE != MIXED) return result;
  const v128_t tiny = wasm_f64x2_lt(ax, splat(0x1p-27));  // x^3/3 is below half an ulp
  const v128_t huge = wasm_f64x2_gt(ax, splat(0x1p60));   // pi/2, rounded (also infinities)
  result = select(huge, select(negative, splat(-PIO2_HI), splat(PIO2_HI)), result);
  result = select(tiny, x, result);
  return select(is_nan, splat(nan_result()), result);
}

// fx_atan of both lanes, by the one-sided form where it applies: neighbouring arguments (a
// row of the tunnel's ratios) nearly always lie on the same side of 1.
static inline F64x2 atan2_any(F64x2 x) {
  const F64x2 ax = wasm_f64x2_abs(x);
  // Neither NaN, tiny nor huge.
  const v128_t ordinary =
      wasm_v128_and(wasm_f64x2_ge(ax, splat(0x1p-27)), wasm_f64x2_le(ax, splat(0x1p60)));
  if (wasm_i64x2_all_true(ordinary)) {
    const v128_t above_one = wasm_f64x2_gt(ax, splat(1.0));
    if (!wasm_v128_any_true(above_one)) return atan2_kernel<BELOW>(x);
    if (wasm_i64x2_all_true(above_one)) return atan2_kernel<ABOVE>(x);
  }
  return atan2_kernel<MIXED>(x);
}

void fx_atan_n_wasm(const double *x, double *out, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2) wasm_v128_store(out + i, atan2_any(wasm_v128_load(x + i)));
  if (i < n) {
    // The last, odd argument as lane 0 of a pair (lane 1 a harmless copy).
    const double last[2] = {x[i], x[i]};
    double r[2];
    wasm_v128_store(r, atan2_any(wasm_v128_load(last)));
    out[i] = r[0];
  }
}
