// tm_convert_avx2.cpp -- AVX2 kernels of the batched conversion, 8 cells per step. Built with
// -mavx2 on x86-64 only and run only where the processor reports AVX2 (tm_convert_path).
// This file uses nothing but intrinsics and its own functions: an inline function shared with
// other files could be merged with this file's AVX2 copy and run on any processor.
#include "textmode/internal/tm_convert_local.h"

#if defined(TM_HAVE_AVX2_PATH) && defined(__AVX2__)

#include <immintrin.h>

static inline __m256i load8(const int32_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
static inline void store8(int32_t *p, __m256i v) { _mm256_storeu_si256((__m256i *)p, v); }

void tm_sample2x2_avx2(const unsigned char *row0, const unsigned char *row1, int n,
                       const int pos[4], int32_t *r, int32_t *g, int32_t *b, int32_t *a) {
  const __m256i even = _mm256_set1_epi32(0x00FF00FF);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  int32_t *out[4] = {r, g, b, a};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // 16 pixels of each row; bytes 0 and 2, and bytes 1 and 3, as 16-bit halves of 32 bits,
    // so that four pixels add up without carrying (4 x 255 < 2^16).
    const unsigned char *p0 = row0 + 8 * i, *p1 = row1 + 8 * i;
    __m256i a0 = _mm256_loadu_si256((const __m256i *)p0);
    __m256i a1 = _mm256_loadu_si256((const __m256i *)(p0 + 32));
    __m256i b0 = _mm256_loadu_si256((const __m256i *)p1);
    __m256i b1 = _mm256_loadu_si256((const __m256i *)(p1 + 32));
    __m256i e0 = _mm256_add_epi32(_mm256_and_si256(a0, even), _mm256_and_si256(b0, even));
    __m256i e1 = _mm256_add_epi32(_mm256_and_si256(a1, even), _mm256_and_si256(b1, even));
    __m256i o0 = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a0, 8), even),
                                  _mm256_and_si256(_mm256_srli_epi32(b0, 8), even));
    __m256i o1 = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(a1, 8), even),
                                  _mm256_and_si256(_mm256_srli_epi32(b1, 8), even));
    // Neighbouring pixels: hadd pairs them within each 128-bit half; the permute puts the
    // cells back in order.
    __m256i e = _mm256_permute4x64_epi64(_mm256_hadd_epi32(e0, e1), 0xD8);
    __m256i o = _mm256_permute4x64_epi64(_mm256_hadd_epi32(o0, o1), 0xD8);
    __m256i byte_sum[4] = {_mm256_and_si256(e, low16), _mm256_and_si256(o, low16),
                           _mm256_srli_epi32(e, 16), _mm256_srli_epi32(o, 16)};
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      __m256i v = pos[c] < 0 ? _mm256_setzero_si256() : _mm256_slli_epi32(byte_sum[pos[c]], 2);
      store8(out[c] + i, v);
    }
  }
  for (; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      int k = pos[c];
      out[c][i] =
          k < 0
              ? 0
              : 4 * (row0[8 * i + k] + row0[8 * i + 4 + k] + row1[8 * i + k] + row1[8 * i + 4 + k]);
    }
  }
}

void tm_centre2x2_avx2(const unsigned char *row, int n, const int pos[4], int32_t *r, int32_t *g,
                       int32_t *b, int32_t *a) {
  const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  int32_t *out[4] = {r, g, b, a};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // The odd pixels of 16: the low half of each permuted load holds four of them.
    __m256i a0 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(row + 8 * i)), odd);
    __m256i a1 =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(row + 8 * i + 32)), odd);
    __m256i px = _mm256_permute2x128_si256(a0, a1, 0x20);
    for (int c = 0; c < 4; ++c) {
      if (!out[c]) continue;
      __m256i v = _mm256_setzero_si256();
      if (pos[c] >= 0)
        v = _mm256_slli_epi32(
            _mm256_and_si256(_mm256_srlv_epi32(px, _mm256_set1_epi32(8 * pos[c])), byte), 4);
      store8(out[c] + i, v);
    }
  }
  for (; i < n; ++i)
    for (int c = 0; c < 4; ++c)
      if (out[c]) out[c][i] = pos[c] < 0 ? 0 : (int32_t)row[8 * i + 4 + pos[c]] << 4;
}

// As tm_column_sums_sse2: the band's rows one after another, eight at a time, 32 bytes of each
// added in registers and then into the held sums.
void tm_column_sums_avx2(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                         uint16_t *acc) {
  const int bytes = 4 * n;
  const unsigned char *p = first;
  for (int y = 0; y < rows;) {
    const int take = rows - y < 8 ? rows - y : 8;
    const unsigned char *q[8];
    for (int k = 0; k < 8; ++k) q[k] = k < take ? p + k * pitch : nullptr;
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
      __m256i lo = _mm256_setzero_si256(), hi = lo;
      for (int k = 0; k < take; ++k) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(q[k] + i));
        lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
      }
      if (y > 0) {
        lo = _mm256_add_epi16(lo, _mm256_loadu_si256((const __m256i *)(acc + i)));
        hi = _mm256_add_epi16(hi, _mm256_loadu_si256((const __m256i *)(acc + i + 16)));
      }
      _mm256_storeu_si256((__m256i *)(acc + i), lo);
      _mm256_storeu_si256((__m256i *)(acc + i + 16), hi);
    }
    for (; i < bytes; ++i) {
      unsigned sum = y > 0 ? acc[i] : 0;
      for (int k = 0; k < take; ++k) sum += q[k][i];
      acc[i] = (uint16_t)sum;
    }
    y += take;
    p += take * pitch;
  }
}

void tm_hsv_avx2(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i base_r = _mm256_set1_epi32(4096), base_g = _mm256_set1_epi32(12288),
                base_b = _mm256_set1_epi32(20480);
  for (int i = 0; i < n; i += 8) {
    __m256i R = load8(r + i), G = load8(g + i), B = load8(b + i);
    __m256i v = _mm256_max_epi32(R, _mm256_max_epi32(G, B));
    __m256i m = _mm256_min_epi32(R, _mm256_min_epi32(G, B));
    __m256i delta = _mm256_sub_epi32(v, m);
    // delta x 4095 / V; V >= 1 wherever delta > 0, and 0 / 1 = 0 elsewhere.
    __m256 num_s = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(delta, 12), delta));
    __m256i s =
        _mm256_cvttps_epi32(_mm256_div_ps(num_s, _mm256_cvtepi32_ps(_mm256_max_epi32(v, one))));
    // The first channel, in the order red, green, blue, that equals V picks the rule.
    __m256i is_r = _mm256_cmpeq_epi32(R, v);
    __m256i is_g = _mm256_andnot_si256(is_r, _mm256_cmpeq_epi32(G, v));
    __m256i num = _mm256_sub_epi32(R, G), base = base_b;
    num = _mm256_blendv_epi8(num, _mm256_sub_epi32(B, R), is_g);
    base = _mm256_blendv_epi8(base, base_g, is_g);
    num = _mm256_blendv_epi8(num, _mm256_sub_epi32(G, B), is_r);
    base = _mm256_blendv_epi8(base, base_r, is_r);
    __m256i q =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(num, 12)),
                                          _mm256_cvtepi32_ps(_mm256_max_epi32(delta, one))));
    __m256i hue = _mm256_and_si256(_mm256_add_epi32(base, q), _mm256_cmpgt_epi32(delta, zero));
    store8(V + i, v);
    store8(S + i, s);
    store8(H + i, hue);
  }
}

// (x + add) * mul >> 12 for the table steps.
static inline __m256i step(__m256i x, __m256i add, int mul) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(x, add), _mm256_set1_epi32(mul)),
                           12);
}

// Two passes over the row, each with few enough constants to stay in registers: the draws,
// table steps and table entries; then the distances, levels, characters and attributes.
void tm_pair_avx2(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss, const int32_t *Hs,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key) {
  const __m256i byte = _mm256_set1_epi32(0xFF), nib = _mm256_set1_epi32(15),
                h4095 = _mm256_set1_epi32(4095);
  int32_t pair_of[TM_BATCH], variant[TM_BATCH], index[TM_BATCH];
  {
    // Random: lane j of draw k (0..3) is the generator stepped 4 j + k + 1 times.
    const TmRandJump &jump = tm_rand_jump();
    __m256i ja[4], jc[4];
    for (int k = 0; k < 4; ++k) {
      ja[k] = _mm256_setr_epi32((int)jump.a[k + 1], (int)jump.a[k + 5], (int)jump.a[k + 9],
                                (int)jump.a[k + 13], (int)jump.a[k + 17], (int)jump.a[k + 21],
                                (int)jump.a[k + 25], (int)jump.a[k + 29]);
      jc[k] = _mm256_setr_epi32((int)jump.c[k + 1], (int)jump.c[k + 5], (int)jump.c[k + 9],
                                (int)jump.c[k + 13], (int)jump.c[k + 17], (int)jump.c[k + 21],
                                (int)jump.c[k + 25], (int)jump.c[k + 29]);
    }
    uint32_t st = args.kind == 2 ? *args.rand_state : 0;
    const __m256i fixed =
        args.kind == 1 ? _mm256_loadu_si256((const __m256i *)args.ordered) : _mm256_set1_epi32(128);
    for (int i = 0; i < n; i += 8) {
      __m256i d[4];
      if (args.kind == 2) {
        __m256i s = _mm256_set1_epi32((int)st);
        for (int k = 0; k < 4; ++k)
          d[k] = _mm256_and_si256(
              _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s, ja[k]), jc[k]), 23), byte);
        int cells = n - i < 8 ? n - i : 8;
        st = jump.a[4 * cells] * st + jump.c[4 * cells];
      } else {
        d[0] = d[1] = d[2] = d[3] = fixed;
      }
      __m256i V = load8(Vs + i), S = load8(Ss + i), p = _mm256_and_si256(load8(Hs + i), h4095);
      __m256i v = step(V, _mm256_srli_epi32(d[0], 1), 31);
      __m256i s = step(S, _mm256_srli_epi32(d[1], 1), 31);
      __m256i hh = step(p, d[2], 15);
      __m256i idx =
          _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 9), _mm256_slli_epi32(s, 4)), hh);
      // Eight byte loads: cheaper than a gather on many processors, and no worse elsewhere.
      store8(index + i, idx);
      store8(variant + i, _mm256_srli_epi32(d[3], 6));
    }
    for (int i = 0; i < n; ++i) pair_of[i] = args.pairs[index[i]];
    for (int i = n; i < ((n + 7) & ~7); ++i) pair_of[i] = 0;
    if (args.kind == 2) *args.rand_state = st;
  }

  // Per tone, as 16-bit halves for multiply-adds: (value, saturation); the mask that keeps dv
  // and, unless the tone is black, ds; the hue in the low half; the mask that keeps dp unless
  // the tone is a grey; 3 x weight. Then 3 x weight x (2 dv^2 + ds^2 + dp^2) is the distance
  // weight x (6 dv^2 + 3 ds^2 + 3 dp^2) with the terms the tone leaves out dropped.
  int32_t tone_vs[8], tone_vs_mask[8], tone_hue[8], tone_hue_mask[8], tone_w3[8];
  for (int t = 0; t < 8; ++t) {
    const TmTone &tone = tm_tones[t];
    tone_vs[t] = tone.value | tone.saturation << 16;
    tone_vs_mask[t] = (int32_t)(0xFFFFu | (tone.value != 0 ? 0xFFFF0000u : 0u));
    tone_hue[t] = tone.hue;
    tone_hue_mask[t] = tone.saturation != 0 ? 0xFFFF : 0;
    tone_w3[t] = 3 * tone.weight;
  }
  const __m256i t_vs = load8(tone_vs), t_vs_mask = load8(tone_vs_mask), t_hue = load8(tone_hue),
                t_hue_mask = load8(tone_hue_mask), t_w3 = load8(tone_w3);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  // The ramp's four characters of each level as one 32-bit word, levels 0..7 and 8..15 (13
  // and beyond are never drawn); each tone's colour per sector as 4-bit fields.
  int32_t ramp_words[16];
  for (int level = 0; level < 16; ++level) {
    uint32_t word = 0;
    for (int k = 0; k < 4 && level < 14; ++k)
      word |= (uint32_t)(unsigned char)tm_density_ramp[level * 4 + k] << (8 * k);
    ramp_words[level] = (int32_t)word;
  }
  const __m256i ramp_lo = load8(ramp_words), ramp_hi = load8(ramp_words + 8);
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i colours = _mm256_loadu_si256((const __m256i *)args.sector_colours);
  const __m256 twenty_four = _mm256_set1_ps(24.0f);
  const __m256i one_i = _mm256_set1_epi32(1), zero_i = _mm256_setzero_si256();
  for (int i = 0; i < n; i += 8) {
    __m256i V = load8(Vs + i), S = load8(Ss + i), H = load8(Hs + i), pair = load8(pair_of + i);
    __m256i sector = _mm256_srli_epi32(H, 12), p = _mm256_and_si256(H, h4095);
    __m256i tf = _mm256_srli_epi32(pair, 4), tb = _mm256_and_si256(pair, nib);

    __m256i dist[2];
    __m256i tones[2] = {tf, tb};
    const __m256i vs = _mm256_or_si256(V, _mm256_slli_epi32(S, 16));
    for (int k = 0; k < 2; ++k) {
      __m256i t = tones[k];
      // (dv, ds), masked; with (2 dv, ds) one multiply-add gives 2 dv^2 + ds^2.
      __m256i d = _mm256_and_si256(_mm256_sub_epi16(vs, _mm256_permutevar8x32_epi32(t_vs, t)),
                                   _mm256_permutevar8x32_epi32(t_vs_mask, t));
      __m256i e = _mm256_madd_epi16(d, _mm256_add_epi16(d, _mm256_and_si256(d, low16)));
      __m256i dp = _mm256_and_si256(_mm256_sub_epi16(p, _mm256_permutevar8x32_epi32(t_hue, t)),
                                    _mm256_permutevar8x32_epi32(t_hue_mask, t));
      e = _mm256_add_epi32(e, _mm256_madd_epi16(dp, dp));
      dist[k] = _mm256_mullo_epi32(e, _mm256_permutevar8x32_epi32(t_w3, t));
    }
    __m256i J = dist[0], K = _mm256_min_epi32(dist[0], dist[1]);

    // level = floor(24 K / S), S = J + K held at 1 or more (S = 0 only with K = 0, level 0).
    // One single-precision division gives an estimate m within a few millionths of the
    // quotient (at most 12), so m is the floor or next to it, and the remainder r = 24 K - m S
    // lies just below 0, in [0, S), or just at or above S. Distances stay below 2^30
    // (5 x (6 + 3 + 3) x 4096^2), so S < 2^31 and r fits a signed 32-bit number: wrapping
    // 32-bit arithmetic gives it exactly. One step down where r < 0, or up where r >= S.
    __m256i sum = _mm256_max_epi32(_mm256_add_epi32(J, K), one_i);
    __m256i m = _mm256_cvttps_epi32(
        _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(K), twenty_four), _mm256_cvtepi32_ps(sum)));
    __m256i k24 = _mm256_add_epi32(_mm256_slli_epi32(K, 4), _mm256_slli_epi32(K, 3));
    __m256i r = _mm256_sub_epi32(k24, _mm256_mullo_epi32(m, sum));
    // A compare's true lane is -1: added where r < 0, subtracted where r > S - 1.
    __m256i level = _mm256_add_epi32(m, _mm256_cmpgt_epi32(zero_i, r));
    level = _mm256_sub_epi32(level, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(sum, one_i)));

    __m256i word = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(ramp_lo, level),
                                      _mm256_permutevar8x32_epi32(ramp_hi, level),
                                      _mm256_cmpgt_epi32(level, seven));
    __m256i c =
        _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(load8(variant + i), 3)), byte);
    __m256i tone_colours = _mm256_permutevar8x32_epi32(colours, sector);
    __m256i fg = _mm256_and_si256(_mm256_srlv_epi32(tone_colours, _mm256_slli_epi32(tf, 2)), nib);
    __m256i bg = _mm256_and_si256(_mm256_srlv_epi32(tone_colours, _mm256_slli_epi32(tb, 2)), nib);
    __m256i at = _mm256_or_si256(_mm256_slli_epi32(bg, 4), fg);
    // 8 lanes to 8 bytes.
    __m128i c16 = _mm_packus_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    __m128i a16 = _mm_packus_epi32(_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1));
    _mm_storel_epi64((__m128i *)(ch + i), _mm_packus_epi16(c16, c16));
    _mm_storel_epi64((__m128i *)(attr + i), _mm_packus_epi16(a16, a16));
    store8(key + i, _mm256_add_epi32(_mm256_slli_epi32(sector, 8), pair));
  }
}

static const TmKernels AVX2_KERNELS = {tm_sample2x2_avx2, tm_centre2x2_avx2, tm_hsv_avx2,
                                       tm_pair_avx2,      tm_ink_sse2,       tm_column_sums_avx2,
                                       tm_cell_sums_sse2};

const TmKernels *tm_kernels_avx2(void) { return &AVX2_KERNELS; }

#endif
