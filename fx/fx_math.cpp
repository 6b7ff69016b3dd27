// fx_math.cpp -- sine, cosine and arctangent in plain IEEE double arithmetic, the same bits on
// every platform.
//
// The C libraries of the platforms we build for (glibc, the Windows runtimes, the browser's
// musl-like library) each round sin, cos and atan their own way in the last bit, and a last bit
// is enough to move a texel or a pixel. These functions use only additions, multiplications
// and divisions of doubles (correctly rounded by IEEE 754 everywhere), integer arithmetic and
// conversions, each in a fixed order, so they give the same result wherever they are compiled
// without fused multiply-adds (-ffp-contract=off) and with doubles evaluated as doubles.
//
// Method. sin and cos: the argument is reduced to r + rr = |x| - n * pi/2 with |r| <= pi/4,
// then a Taylor polynomial of sin or cos of r is added to r (or to 1) with the reduction's tail
// folded in. Up to 2^19 the reduction subtracts pi/2 split into four parts (Cody and Waite;
// n * part is exact for the first three); beyond it, |x| * 2/pi is formed exactly enough in
// 32-bit integer limbs from a table of 2/pi's bits (Payne and Hanek). atan: a table value
// atan(k/8) or atan(8/k) plus the Taylor polynomial of atan for a remainder below 1/16 (see
// fx_atan). Errors stay below 0.55 units in the last place (tests hold them to one).
//
// fx_atan_n has a vector path of its own on x86-64 with AVX2 (fx_math_avx2.cpp) and in a
// WebAssembly build with SIMD (fx_math_wasm.cpp), the same operations in the same order without
// branches; the exact arithmetic and the arctangent's
// constants that both use are in fx_math_local.h.
//
// The constants were computed with 1600-bit arithmetic: the bits of 2/pi and pi/2, atan(k/8)
// and atan(8/k) as a double and the double nearest its remainder, and the Taylor coefficients
// (-1)^k / n! and (-1)^k / n, each the nearest double.
#include "fx/fx.h"
#include "fx/fx_math_local.h"

// ---- Constants ----------------------------------------------------------------------------

static const double PIO2_LO = 0x1.1a62633145c07p-54;  // pi/2 - PIO2_HI, rounded
static const double PIO4 = 0x1.921fb54442d18p-1;
static const double INV_PIO2 = 0x1.45f306dc9c883p-1;

// pi/2 = P1 + P2 + P3 + P4 (+ 2^-157 or so): P1 to P3 hold 33 bits each, so n * Pi is exact
// for n below 2^20.
static const double PIO2_P1 = 0x1.921fb544p+0;
static const double PIO2_P2 = 0x1.0b4611a6p-34;
static const double PIO2_P3 = 0x1.3198a2ep-69;
static const double PIO2_P4 = 0x1.b839a252049c1p-104;

// Below this the split pi/2 reduces; from it on the integer reduction does.
static const double REDUCE_LARGE = 0x1p19;

// Bits 1 to 1280 after the binary point of 2/pi, 32 to a word, the first word first.
static const uint32_t TWO_OVER_PI[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
};

// sin r = r + r^3 (S3 + r^2 (S5 + ... )): Taylor to r^17; on |r| <= pi/4 the first term left
// out is below 2^-62 of the result.
static const double S3 = -0x1.5555555555555p-3;
static const double S3_LO = -0x1.5555555555555p-57;  // -1/6 - S3, rounded
static const double S5 = 0x1.1111111111111p-7;
static const double S7 = -0x1.a01a01a01a01ap-13;
static const double S9 = 0x1.71de3a556c734p-19;
static const double S11 = -0x1.ae64567f544e4p-26;
static const double S13 = 0x1.6124613a86d09p-33;
static const double S15 = -0x1.ae7f3e733b81fp-41;
static const double S17 = 0x1.952c77030ad4ap-49;

// cos r = 1 - r^2 / 2 + r^4 (C4 + r^2 (C6 + ... )): Taylor to r^16, the rest below 2^-58.
static const double C4 = 0x1.5555555555555p-5;
static const double C6 = -0x1.6c16c16c16c17p-10;
static const double C8 = 0x1.a01a01a01a01ap-16;
static const double C10 = -0x1.27e4fb7789f5cp-22;
static const double C12 = 0x1.1eed8eff8d898p-29;
static const double C14 = -0x1.93974a8c07c9dp-37;
static const double C16 = 0x1.ae7f3e733b81fp-45;

// ---- sin and cos --------------------------------------------------------------------------

// sin(r + rr) for |r| <= pi/4 (a little beyond is harmless), |rr| <= ulp(r).
// The cubic term reaches a tenth of r, so r^3 and r^3 * S3 are formed as double-doubles (S3 is
// not exact in one double): only the final addition then rounds noticeably. The higher terms
// are below r / 400 and need no care. sin(r + rr) = sin r + rr cos r, and cos r = 1 - r^2/2
// is plenty for the tiny rr.
static double sin_kernel(double r, double rr) {
  double z, z_err, v, v_err, c, c_err;
  two_prod(r, r, &z, &z_err);
  two_prod(z, r, &v, &v_err);
  v_err = v_err + z_err * r;
  two_prod(v, S3, &c, &c_err);
  c_err = c_err + (v * S3_LO + v_err * S3);
  const double p = z * (S5 + z * (S7 + z * (S9 + z * (S11 + z * (S13 + z * (S15 + z * S17))))));
  double s, s_err;
  two_sum(r, c, &s, &s_err);
  return s + (s_err + (c_err + (v * p + (rr - rr * (0.5 * z)))));
}

// cos(r + rr), same ranges. 1 - r^2/2 is formed with r^2 exact (two_prod) and the rounding
// error of the subtraction recovered, so only the final addition rounds noticeably.
static double cos_kernel(double r, double rr) {
  double z, z_err;
  two_prod(r, r, &z, &z_err);
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  const double q = C4 + z * (C6 + z * (C8 + z * (C10 + z * (C12 + z * (C14 + z * C16)))));
  const double tail = (z * z) * q - (0.5 * z_err + r * rr);
  return w + (((1.0 - w) - hz) + tail);
}

// Bits pos .. pos + 63 of the 288-bit number in limbs (least significant limb first).
static uint64_t limb_bits64(const uint32_t *limbs, int pos) {
  const int w = pos / 32, s = pos % 32;
  uint64_t v = (uint64_t)limbs[w] | (uint64_t)limbs[w + 1] << 32;
  if (s != 0) v = (v >> s) | (uint64_t)limbs[w + 2] << (64 - s);
  return v;
}

// |x| = n * pi/2 + (r + rr) with |r| <= pi/4 (and a hair), for finite ax >= 2^19 (up to
// DBL_MAX). Returns n mod 4.
static int reduce_large(double ax, double *r, double *rr) {
  const uint64_t b = bits_of(ax);
  const uint64_t m = (b & 0xfffffffffffffull) | 0x10000000000000ull;  // ax = m * 2^e
  const int e = (int)((b >> 52) & 0x7ff) - 1075;
  // Bit i of 2/pi (weight 2^-i) adds m * 2^(e - i) to ax * 2/pi: a multiple of 4 while
  // i <= e - 2, which does not change the quadrant. Take seven words from the one holding bit
  // e - 1 on: 224 bits, of which at least 191 lie below the binary point of the product.
  const int first_bit = e - 1 > 1 ? e - 1 : 1;
  const int word = (first_bit - 1) / 32;      // word + 6 <= 36 for e <= 971
  const int frac_bits = 32 * word + 224 - e;  // product bits below the binary point
  uint32_t window[7];
  for (int i = 0; i < 7; ++i) window[i] = TWO_OVER_PI[word + 6 - i];
  const uint32_t mw[2] = {(uint32_t)m, (uint32_t)(m >> 32)};
  uint32_t prod[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) {
    uint64_t carry = 0;
    for (int k = 0; k < 2; ++k) {
      const uint64_t t = (uint64_t)window[i] * mw[k] + prod[i + k] + carry;
      prod[i + k] = (uint32_t)t;
      carry = t >> 32;
    }
    prod[i + 2] = (uint32_t)carry;
  }
  int n = (int)((prod[frac_bits / 32] >> (frac_bits % 32)) & 1) |
          (int)((prod[(frac_bits + 1) / 32] >> ((frac_bits + 1) % 32)) & 1) << 1;
  // The 128 fraction bits below the binary point; the word's truncation error is below
  // 2^-130, far under the smallest fraction a double can leave (about 2^-62).
  uint64_t hi = limb_bits64(prod, frac_bits - 64);
  uint64_t lo = limb_bits64(prod, frac_bits - 128);
  bool negative = false;
  if (hi >> 63) {  // fraction >= 1/2: the next quadrant, with the fraction 1 - f below it
    n = (n + 1) & 3;
    lo = ~lo + 1;
    hi = ~hi + (lo == 0 ? 1 : 0);
    negative = true;
  }
  if (hi == 0 && lo == 0) {
    *r = 0.0;
    *rr = 0.0;
    return n;
  }
  int shift = 0;
  while (!(hi >> 63)) {
    hi = hi << 1 | lo >> 63;
    lo <<= 1;
    ++shift;
  }
  // f = fraction as two doubles of 53 bits each, exact.
  const double f_hi = (double)(int64_t)(hi >> 11) * pow2(-53 - shift);
  const double f_lo = (double)(int64_t)(((hi & 0x7ff) << 42) | (lo >> 22)) * pow2(-106 - shift);
  double p, p_err;
  two_prod(f_hi, PIO2_HI, &p, &p_err);
  const double tail = p_err + (f_hi * PIO2_LO + f_lo * PIO2_HI);
  fast_two_sum(p, tail, r, rr);
  if (negative) {
    *r = -*r;
    *rr = -*rr;
  }
  return n;
}

// The same for pi/4 < ax < 2^19.
static int reduce(double ax, double *r, double *rr) {
  if (ax >= REDUCE_LARGE) return reduce_large(ax, r, rr);
  const int32_t n = (int32_t)(ax * INV_PIO2 + 0.5);  // nearest, or one off: |r| stays ~pi/4
  const double fn = (double)n;
  const double a = ax - fn * PIO2_P1;  // exact: both are multiples of ulp(ax) or of 2^-32
  double s, s_err, s2, s2_err;
  two_sum(a, -(fn * PIO2_P2), &s, &s_err);
  two_sum(s, -(fn * PIO2_P3), &s2, &s2_err);
  const double lo = (s_err + s2_err) - fn * PIO2_P4;
  fast_two_sum(s2, lo, r, rr);
  return n & 3;
}

double fx_sin(double x) {
  const double ax = x < 0.0 ? -x : x;
  if (!(ax <= DBL_MAX)) return nan_result();  // NaN and both infinities
  if (ax < 0x1p-26) return x;                 // x^3/6 is below half an ulp; keeps -0 and subnormals
  if (ax <= PIO4) return sin_kernel(x, 0.0);  // odd as written
  double r, rr;
  double v;
  switch (reduce(ax, &r, &rr)) {
    case 0: v = sin_kernel(r, rr); break;
    case 1: v = cos_kernel(r, rr); break;
    case 2: v = -sin_kernel(r, rr); break;
    default: v = -cos_kernel(r, rr); break;
  }
  return x < 0.0 ? -v : v;
}

double fx_cos(double x) {
  const double ax = x < 0.0 ? -x : x;
  if (!(ax <= DBL_MAX)) return nan_result();
  if (ax <= PIO4) return cos_kernel(ax, 0.0);
  double r, rr;
  switch (reduce(ax, &r, &rr)) {
    case 0: return cos_kernel(r, rr);
    case 1: return -sin_kernel(r, rr);
    case 2: return -cos_kernel(r, rr);
    default: return sin_kernel(r, rr);
  }
}

// ---- atan ---------------------------------------------------------------------------------

// atan(x) = atan(c) + atan(t) with t = (x - c) / (1 + x c), and for x > 1 the same about 1/x:
// atan(x) = atan(1/c) - atan(t) with t = (1 - c x) / (x + c). c = k/8 is the nearest multiple
// of 1/8 to x or to 1/x, so |t| <= 1/16, and one division gives t as a double-double (t need
// not be the rounded quotient: its exact remainder makes up the low part).
double fx_atan(double x) {
  if (x != x) return nan_result();
  const bool negative = (bits_of(x) >> 63) != 0;  // -0 included
  const double ax = negative ? -x : x;
  if (ax < 0x1p-27) return x;                             // x^3/3 is below half an ulp
  if (ax > 0x1p60) return negative ? -PIO2_HI : PIO2_HI;  // also the infinities
  const bool above_one = ax > 1.0;
  double t, tt, a_hi, a_lo;
  if (!above_one) {
    const int k = (int)(ax * 8.0 + 0.5);  // 0..8
    a_hi = ATAN_HI[k];
    a_lo = ATAN_LO[k];
    if (k == 0) {
      t = ax;
      tt = 0.0;
    } else {
      // x - c is exact (Sterbenz); 1 + x c is formed exactly as a double-double.
      const double c = (double)k * 0.125;
      const double num = ax - c;
      double p, p_err, d, d_err;
      two_prod(ax, c, &p, &p_err);
      two_sum(1.0, p, &d, &d_err);
      d_err = d_err + p_err;
      const double inv = 1.0 / d;
      t = num * inv;
      double u, u_err;
      two_prod(t, d, &u, &u_err);
      tt = (((num - u) - u_err) - t * d_err) * inv;
    }
  } else {
    // k = round(8 / x) by comparisons, without a division.
    const int k = (ax <= 0x1p+4) + (ax <= 0x1.5555555555555p+2) + (ax <= 0x1.999999999999ap+1) +
                  (ax <= 0x1.2492492492492p+1) + (ax <= 0x1.c71c71c71c71cp+0) +
                  (ax <= 0x1.745d1745d1746p+0) + (ax <= 0x1.3b13b13b13b14p+0) +
                  (ax <= 0x1.1111111111111p+0);
    a_hi = ATAN_HI[9 + k];
    a_lo = ATAN_LO[9 + k];
    const double c = (double)k * 0.125;
    // 1 - c x: c x is exact as p + p_err and lies within a factor 2 of 1, so 1 - p is exact.
    double p, p_err, d, d_err;
    two_prod(ax, c, &p, &p_err);
    const double num = 1.0 - p;
    two_sum(ax, c, &d, &d_err);
    const double inv = 1.0 / d;
    const double q = num * inv;
    double u, u_err;
    two_prod(q, d, &u, &u_err);
    t = -q;
    tt = -((((num - u) - u_err) - p_err - q * d_err) * inv);
  }
  const double z = t * t;
  const double poly = (t * z) * (A3 + z * (A5 + z * (A7 + z * (A9 + z * (A11 + z * A13)))));
  double s, s_err;
  two_sum(a_hi, t, &s, &s_err);
  const double v = s + (s_err + (a_lo + (tt + poly)));
  return negative ? -v : v;
}

#if defined(FX_HAVE_AVX2_PATH)
static bool cpu_has_avx2(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

void fx_atan_n(const double *x, double *out, int n) {
#if defined(FX_HAVE_WASM_PATH)
  fx_atan_n_wasm(x, out, n);
  return;
#endif
#if defined(FX_HAVE_AVX2_PATH)
  static const bool avx2 = cpu_has_avx2();
  if (avx2) {
    fx_atan_n_avx2(x, out, n);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) out[i] = fx_atan(x[i]);
}
