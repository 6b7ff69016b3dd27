// fx_math_avx2.cpp -- fx_atan_n four arguments at a time, on processors with AVX2. Built with
// -mavx2 (which brings no fused multiply-add; -ffp-contract=off holds in any case), called only
// after the processor has been asked.
#include "fx/fx.h"
#include "fx/fx_math_local.h"

// c ? a : b, by bit masks: the compiler sees no conditional arithmetic, so it neither branches
// nor (with IEEE exceptions in force) refuses to vectorise the choice.
static inline double select(bool c, double a, double b) {
  const uint64_t m = (uint64_t)0 - (uint64_t)c;
  return from_bits((bits_of(a) & m) | (bits_of(b) & ~m));
}

// atan(x) = atan(c) + atan(t) with t = (x - c) / (1 + x c), and for x > 1 the same about 1/x:
// atan(x) = atan(1/c) - atan(t) with t = (1 - c x) / (x + c). c = k/8 is the nearest multiple
// of 1/8 to x or to 1/x, so |t| <= 1/16, and one division gives t as a double-double (t need
// not be the rounded quotient: its exact remainder makes up the low part). Near 0 (k = 0) the
// same steps give t = x and a low part of +0 exactly.
//
// fx_atan's steps without branches: both sides of each choice are computed and the choice is a
// selection, so that the loop vectorises (the table entries by gathers). The special arguments
// (NaN, tiny, huge) go through the arithmetic on a harmless stand-in and take their own result
// at the end. Each lane does fx_atan's operations in fx_atan's order, so the bits are its bits.
static inline void atan_reduce(double x, double *t_out, double *w_out, long *entry_out) {
  const double ax = from_bits(bits_of(x) & 0x7fffffffffffffffull);
  const bool is_nan = !(ax == ax);
  const bool above_one = ax > 1.0;
  // k = round(8 x) below one (clamped first, so that NaN and huge values convert safely);
  // k = round(8 / x) above it, by comparisons, without a division.
  const double clamped = select(above_one | is_nan, 1.0, ax);
  const int k_below = (int)(clamped * 8.0 + 0.5);  // 0..8
  const int k_above = (ax <= 0x1p+4) + (ax <= 0x1.5555555555555p+2) + (ax <= 0x1.999999999999ap+1) +
                      (ax <= 0x1.2492492492492p+1) + (ax <= 0x1.c71c71c71c71cp+0) +
                      (ax <= 0x1.745d1745d1746p+0) + (ax <= 0x1.3b13b13b13b14p+0) +
                      (ax <= 0x1.1111111111111p+0);
  const int above_mask = -(int)above_one;
  const int k = (k_above & above_mask) | (k_below & ~above_mask);
  const long entry = k + (9 & above_mask);
  const double c = (double)k * 0.125;
  // Below one: x - c is exact (Sterbenz) and 1 + x c is formed exactly as a double-double.
  // Above one: c x is exact as p + p_err and lies within a factor 2 of 1, so 1 - p is exact;
  // x + c is the double-double denominator.
  double p, p_err, d, d_err;
  two_prod(ax, c, &p, &p_err);
  two_sum(select(above_one, ax, 1.0), select(above_one, c, p), &d, &d_err);
  d_err = select(above_one, d_err, d_err + p_err);
  const double num = select(above_one, 1.0 - p, ax - c);
  const double inv = 1.0 / d;
  const double q = num * inv;
  double u, u_err;
  two_prod(q, d, &u, &u_err);
  const double rem = (num - u) - u_err;
  const double low = (select(above_one, rem - p_err, rem) - q * d_err) * inv;
  const double t = select(above_one, -q, q);
  const double tt = select(above_one, -low, low);
  const double z = t * t;
  const double poly = (t * z) * (A3 + z * (A5 + z * (A7 + z * (A9 + z * (A11 + z * A13)))));
  *t_out = t;
  *w_out = tt + poly;
  *entry_out = entry;
}

// atan(x) from its reduction: the table value plus t plus the rest, then the sign and the
// special arguments.
static inline double atan_finish(double x, double t, double w, long entry) {
  const uint64_t xb = bits_of(x);
  const bool negative = (xb >> 63) != 0;  // -0 included
  const double ax = from_bits(xb & 0x7fffffffffffffffull);
  const bool is_nan = !(ax == ax);
  const bool tiny = ax < 0x1p-27;  // x^3/3 is below half an ulp: the result is x
  const bool huge = ax > 0x1p60;   // pi/2, rounded (also the infinities)
  double s, s_err;
  two_sum(ATAN_HI[entry], t, &s, &s_err);
  const double v = s + (s_err + (ATAN_LO[entry] + w));
  double result = select(negative, -v, v);
  result = select(huge, select(negative, -PIO2_HI, PIO2_HI), result);
  result = select(tiny, x, result);
  return select(is_nan, nan_result(), result);
}

static inline double atan_kernel(double x) {
  double t, w;
  long entry;
  atan_reduce(x, &t, &w, &entry);
  return atan_finish(x, t, w, entry);
}

void fx_atan_n_avx2(const double *x, double *out, int n) {
  for (int i = 0; i < n; ++i) out[i] = atan_kernel(x[i]);
}
