// tm_sse2_local.h -- the SSE2 intrinsics of the conversion's SSE2 kernels: the processor's own
// on x86-64, and in a WebAssembly build (-msimd128 -msse2) emscripten's translation of them into
// WebAssembly SIMD, with its two truncating conversions replaced. Private to textmode/.
#pragma once

#include <emmintrin.h>

#if defined(__EMSCRIPTEN__)
#include <wasm_simd128.h>

// Emscripten translates _mm_cvttps_epi32 and _mm_cvttpd_epi32 lane by lane through scalar
// code; these give the same results from one saturating WebAssembly conversion each. SSE2
// returns 0x80000000 for NaN and for every value outside [-2^31, 2^31), where the saturating
// conversion gives 0, INT_MIN or INT_MAX: those lanes are set to 0x80000000 by mask, so the
// result is SSE2's for every input.
static inline __m128i tm_sse2_cvttps_epi32(__m128 a) {
  const v128_t in_range = wasm_v128_and(wasm_f32x4_ge((v128_t)a, wasm_f32x4_splat(-0x1p31f)),
                                        wasm_f32x4_lt((v128_t)a, wasm_f32x4_splat(0x1p31f)));
  return (__m128i)wasm_v128_bitselect(wasm_i32x4_trunc_sat_f32x4((v128_t)a),
                                      wasm_i32x4_splat((int)0x80000000u), in_range);
}

// Lanes 0 and 1 from the two doubles, lanes 2 and 3 zero.
static inline __m128i tm_sse2_cvttpd_epi32(__m128d a) {
  const v128_t in_range = wasm_v128_and(wasm_f64x2_ge((v128_t)a, wasm_f64x2_splat(-0x1p31)),
                                        wasm_f64x2_lt((v128_t)a, wasm_f64x2_splat(0x1p31)));
  // The two 64-bit masks as 32-bit lanes 0 and 1; lanes 2 and 3 keep the zeros.
  const v128_t mask = wasm_i32x4_shuffle(in_range, wasm_i32x4_splat(-1), 0, 2, 4, 4);
  return (__m128i)wasm_v128_bitselect(wasm_i32x4_trunc_sat_f64x2_zero((v128_t)a),
                                      wasm_i32x4_make((int)0x80000000u, (int)0x80000000u, 0, 0),
                                      mask);
}

#define _mm_cvttps_epi32 tm_sse2_cvttps_epi32
#define _mm_cvttpd_epi32 tm_sse2_cvttpd_epi32
#endif
