// tm_convert_sse2.cpp -- SSE2 kernels of the batched conversion, 4 cells per step, for every
// x86-64 processor (SSE2 is part of the architecture, so no special build flags). The same
// arithmetic as the AVX2 kernels: equal results for the reasons given in tm_convert_fast.cpp.
#include "textmode/tm_convert_local.h"

#if defined(TM_HAVE_SSE2_PATH)

#include <emmintrin.h>

static inline __m128i load4(const int32_t *p) { return _mm_loadu_si128((const __m128i *)p); }
static inline void store4(int32_t *p, __m128i v) { _mm_storeu_si128((__m128i *)p, v); }

// Lanes 0, 2 of a and 0, 2 of b, and lanes 1, 3 of each: neighbouring pixels apart.
static inline __m128i even_lanes(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
static inline __m128i odd_lanes(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

void tm_sample2x2_sse2(const unsigned char *row0, const unsigned char *row1, int n,
                       const int pos[4], int32_t *r, int32_t *g, int32_t *b, int32_t *a) {
  const __m128i even = _mm_set1_epi32(0x00FF00FF);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  int32_t *out[4] = {r, g, b, a};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // 8 pixels of each row; bytes 0 and 2, and bytes 1 and 3, as 16-bit halves of 32 bits,
    // so that four pixels add up without carrying (4 x 255 < 2^16).
    const unsigned char *p0 = row0 + 8 * i, *p1 = row1 + 8 * i;
    __m128i a0 = _mm_loadu_si128((const __m128i *)p0);
    __m128i a1 = _mm_loadu_si128((const __m128i *)(p0 + 16));
    __m128i b0 = _mm_loadu_si128((const __m128i *)p1);
    __m128i b1 = _mm_loadu_si128((const __m128i *)(p1 + 16));
    __m128i e0 = _mm_add_epi32(_mm_and_si128(a0, even), _mm_and_si128(b0, even));
    __m128i e1 = _mm_add_epi32(_mm_and_si128(a1, even), _mm_and_si128(b1, even));
    __m128i o0 = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(a0, 8), even),
                               _mm_and_si128(_mm_srli_epi32(b0, 8), even));
    __m128i o1 = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(a1, 8), even),
                               _mm_and_si128(_mm_srli_epi32(b1, 8), even));
    __m128i e = _mm_add_epi32(even_lanes(e0, e1), odd_lanes(e0, e1));
    __m128i o = _mm_add_epi32(even_lanes(o0, o1), odd_lanes(o0, o1));
    __m128i byte_sum[4] = {_mm_and_si128(e, low16), _mm_and_si128(o, low16),
                           _mm_srli_epi32(e, 16), _mm_srli_epi32(o, 16)};
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      __m128i v = pos[c] < 0 ? _mm_setzero_si128() : _mm_slli_epi32(byte_sum[pos[c]], 2);
      store4(out[c] + i, v);
    }
  }
  for (; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      int k = pos[c];
      out[c][i] = k < 0 ? 0
                        : 4 * (row0[8 * i + k] + row0[8 * i + 4 + k] + row1[8 * i + k] +
                               row1[8 * i + 4 + k]);
    }
  }
}

void tm_centre2x2_sse2(const unsigned char *row, int n, const int pos[4], int32_t *r,
                       int32_t *g, int32_t *b, int32_t *a) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  int32_t *out[4] = {r, g, b, a};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i px = odd_lanes(_mm_loadu_si128((const __m128i *)(row + 8 * i)),
                           _mm_loadu_si128((const __m128i *)(row + 8 * i + 16)));
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      __m128i v = _mm_setzero_si128();
      if (pos[c] >= 0)
        v = _mm_slli_epi32(_mm_and_si128(_mm_srl_epi32(px, _mm_cvtsi32_si128(8 * pos[c])), byte),
                           4);
      store4(out[c] + i, v);
    }
  }
  for (; i < n; ++i)
    for (int c = 0; c < 4; ++c)
      if (out[c]) out[c][i] = pos[c] < 0 ? 0 : (int32_t)row[8 * i + 4 + pos[c]] << 4;
}

// x where mask is set, else y.
static inline __m128i select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

void tm_hsv_sse2(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i base_r = _mm_set1_epi32(4096), base_g = _mm_set1_epi32(12288),
                base_b = _mm_set1_epi32(20480);
  for (int i = 0; i < n; i += 4) {
    __m128i R = load4(r + i), G = load4(g + i), B = load4(b + i);
    // Channels lie in 0..4095, so the 16-bit maximum and minimum act on whole 32-bit lanes.
    __m128i v = _mm_max_epi16(R, _mm_max_epi16(G, B));
    __m128i m = _mm_min_epi16(R, _mm_min_epi16(G, B));
    __m128i delta = _mm_sub_epi32(v, m);
    // delta x 4095 / V; V >= 1 wherever delta > 0, and 0 / 1 = 0 elsewhere.
    __m128 num_s = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_slli_epi32(delta, 12), delta));
    __m128i s =
        _mm_cvttps_epi32(_mm_div_ps(num_s, _mm_cvtepi32_ps(_mm_max_epi16(v, one))));
    // The first channel, in the order red, green, blue, that equals V picks the rule.
    __m128i is_r = _mm_cmpeq_epi32(R, v);
    __m128i is_g = _mm_andnot_si128(is_r, _mm_cmpeq_epi32(G, v));
    __m128i num = select(is_g, _mm_sub_epi32(B, R), _mm_sub_epi32(R, G));
    __m128i base = select(is_g, base_g, base_b);
    num = select(is_r, _mm_sub_epi32(G, B), num);
    base = select(is_r, base_r, base);
    __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(num, 12)),
                                            _mm_cvtepi32_ps(_mm_max_epi16(delta, one))));
    __m128i hue = _mm_and_si128(_mm_add_epi32(base, q), _mm_cmpgt_epi32(delta, zero));
    store4(V + i, v);
    store4(S + i, s);
    store4(H + i, hue);
  }
}

void tm_levels_sse2(const int32_t *J, const int32_t *K, int n, int32_t *level) {
  const __m128d twenty_four = _mm_set1_pd(24.0), one_d = _mm_set1_pd(1.0);
  for (int i = 0; i < n; i += 4) {
    __m128i j = load4(J + i), k = load4(K + i);
    __m128d k_lo = _mm_cvtepi32_pd(k), k_hi = _mm_cvtepi32_pd(_mm_srli_si128(k, 8));
    __m128d j_lo = _mm_cvtepi32_pd(j), j_hi = _mm_cvtepi32_pd(_mm_srli_si128(j, 8));
    __m128i l_lo = _mm_cvttpd_epi32(
        _mm_div_pd(_mm_mul_pd(k_lo, twenty_four), _mm_max_pd(_mm_add_pd(j_lo, k_lo), one_d)));
    __m128i l_hi = _mm_cvttpd_epi32(
        _mm_div_pd(_mm_mul_pd(k_hi, twenty_four), _mm_max_pd(_mm_add_pd(j_hi, k_hi), one_d)));
    store4(level + i, _mm_unpacklo_epi64(l_lo, l_hi));
  }
}

#endif
