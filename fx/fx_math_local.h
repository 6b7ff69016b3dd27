// fx_math_local.h -- what the maths of fx_math.cpp and its vector paths (fx_math_avx2.cpp,
// fx_math_wasm.cpp) share: exact double arithmetic and the arctangent's constants. Private to fx/.
#pragma once

#include <float.h>
#include <stdint.h>
#include <string.h>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "fx_math needs double expressions evaluated in double precision (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif
#if defined(__FAST_MATH__)
#error "fx_math needs IEEE arithmetic: do not build it with -ffast-math"
#endif

// ---- Exact building blocks ----------------------------------------------------------------

static inline uint64_t bits_of(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

static inline double from_bits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

// 2^k for -1022 <= k <= 1023, exactly.
static inline double pow2(int k) { return from_bits((uint64_t)(1023 + k) << 52); }

// A quiet NaN with the same bits everywhere (arithmetic on NaN may not keep its payload).
static inline double nan_result(void) { return from_bits(0x7ff8000000000000ull); }

// s + e == a + b exactly, s the rounded sum.
static inline void two_sum(double a, double b, double *s, double *e) {
  const double sum = a + b;
  const double bv = sum - a;
  *e = (a - (sum - bv)) + (b - bv);
  *s = sum;
}

// The same when |a| >= |b| (or a == 0).
static inline void fast_two_sum(double a, double b, double *s, double *e) {
  const double sum = a + b;
  *e = b - (sum - a);
  *s = sum;
}

// Splits a into hi + lo of 26 significant bits each (Veltkamp); |a| below 2^995.
static inline void split(double a, double *hi, double *lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double h = c - (c - a);
  *hi = h;
  *lo = a - h;
}

// p + e == a * b exactly, p the rounded product (Dekker), without a fused multiply-add.
static inline void two_prod(double a, double b, double *p, double *e) {
  double ah, al, bh, bl;
  split(a, &ah, &al);
  split(b, &bh, &bl);
  const double prod = a * b;
  *e = ((ah * bh - prod) + ah * bl + al * bh) + al * bl;
  *p = prod;
}

static const double PIO2_HI = 0x1.921fb54442d18p+0;  // the double nearest pi/2

// atan t = t + t^3 (A3 + t^2 (A5 + ... )): Taylor to t^13; |t| <= 1/16 leaves out below 2^-59
// of t.
static const double A3 = -0x1.5555555555555p-2;
static const double A5 = 0x1.999999999999ap-3;
static const double A7 = -0x1.2492492492492p-3;
static const double A9 = 0x1.c71c71c71c71cp-4;
static const double A11 = -0x1.745d1745d1746p-4;
static const double A13 = 0x1.3b13b13b13b14p-4;

// atan(k / 8) = ATAN_HI[k] + ATAN_LO[k] for k = 0..8, and atan(8 / k) = ATAN_HI[9 + k] +
// ATAN_LO[9 + k] for k = 1..8 (entry 9 holds pi/2).
static const double ATAN_HI[18] = {
    0.0,
    0x1.fd5ba9aac2f6ep-4,
    0x1.f5b75f92c80ddp-3,
    0x1.6f61941e4def1p-2,
    0x1.dac670561bb4fp-2,
    0x1.1e00babdefeb4p-1,
    0x1.4978fa3269ee1p-1,
    0x1.700a7c5784634p-1,
    0x1.921fb54442d18p-1,
    0x1.921fb54442d18p+0,
    0x1.7249faa996a21p+0,
    0x1.5368c951e9cfdp+0,
    0x1.3647503caf55cp+0,
    0x1.1b6e192ebbe44p+0,
    0x1.031f57e54adbep+0,
    0x1.dac670561bb4fp-1,
    0x1.b434ee31013fdp-1,
    0x1.921fb54442d18p-1,
};
static const double ATAN_LO[18] = {
    0.0,
    -0x1.cd37686760c17p-59,
    0x1.8ab6e3cf7afbdp-57,
    -0x1.c63aae6f6e918p-56,
    0x1.a2b7f222f65e2p-56,
    -0x1.928df287a668fp-58,
    0x1.2419a87f2a458p-56,
    -0x1.8c34d25aadef6p-56,
    0x1.1a62633145c07p-55,
    0x1.1a62633145c07p-54,
    0x1.a8cc1e7480c68p-54,
    -0x1.96f47948a99f1p-54,
    0x1.17e21d9a42c9ap-55,
    0x1.b1b466a88828ep-54,
    0x1.338b4259c0270p-54,
    0x1.a2b7f222f65e2p-55,
    -0x1.0520d0701d877p-55,
    0x1.1a62633145c07p-55,
};

#if defined(FX_HAVE_AVX2_PATH)
// fx_atan_n on processors with AVX2 (fx_math_avx2.cpp): the same operations in the same order
// as fx_atan, four arguments at a time. Call only where the processor has AVX2.
void fx_atan_n_avx2(const double *x, double *out, int n);
#endif

#if defined(FX_HAVE_WASM_PATH)
// fx_atan_n with WebAssembly SIMD (fx_math_wasm.cpp): the same operations two arguments at a
// time. A WebAssembly build with SIMD runs it always.
void fx_atan_n_wasm(const double *x, double *out, int n);
#endif
