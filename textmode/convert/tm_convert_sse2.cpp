// tm_convert_sse2.cpp -- SSE2 kernels of the batched conversion, 4 cells per step, for every
// x86-64 processor (SSE2 is part of the architecture, so no special build flags). The same
// arithmetic as the AVX2 kernels: equal results for the reasons given in tm_convert_fast.cpp.
#include "textmode/internal/tm_convert_local.h"

#if defined(TM_HAVE_SSE2_PATH)

#include "textmode/internal/tm_sse2_local.h"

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
    __m128i byte_sum[4] = {_mm_and_si128(e, low16), _mm_and_si128(o, low16), _mm_srli_epi32(e, 16),
                           _mm_srli_epi32(o, 16)};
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
      out[c][i] =
          k < 0
              ? 0
              : 4 * (row0[8 * i + k] + row0[8 * i + 4 + k] + row1[8 * i + k] + row1[8 * i + 4 + k]);
    }
  }
}

void tm_centre2x2_sse2(const unsigned char *row, int n, const int pos[4], int32_t *r, int32_t *g,
                       int32_t *b, int32_t *a) {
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

// The band's rows one after another, each read once from start to end (as the picture lies in
// memory, so that the processor's prefetch runs ahead of the reads at every width): eight rows
// at a time (8 x 255 fits 16 bits), 16 bytes of each added in registers and then into the held
// sums, which the first eight rows (or the band's only rows) set.
void tm_column_sums_sse2(const unsigned char *first, ptrdiff_t pitch, int rows, int n,
                         uint16_t *acc) {
  const __m128i zero = _mm_setzero_si128();
  const int bytes = 4 * n;
  const unsigned char *p = first;
  for (int y = 0; y < rows;) {
    const int take = rows - y < 8 ? rows - y : 8;
    const unsigned char *q[8];
    for (int k = 0; k < 8; ++k) q[k] = k < take ? p + k * pitch : nullptr;
    int i = 0;
    for (; i + 16 <= bytes; i += 16) {
      __m128i lo = zero, hi = zero;
      for (int k = 0; k < take; ++k) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(q[k] + i));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
      }
      if (y > 0) {
        lo = _mm_add_epi16(lo, _mm_loadu_si128((const __m128i *)(acc + i)));
        hi = _mm_add_epi16(hi, _mm_loadu_si128((const __m128i *)(acc + i + 8)));
      }
      _mm_storeu_si128((__m128i *)(acc + i), lo);
      _mm_storeu_si128((__m128i *)(acc + i + 8), hi);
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

// A cell's columns two at a time: their 16-bit sums widened to 32 bits and added in one
// register of the four channels; four cells' registers then turned into a register a channel
// and added to the sums in one step.
static inline __m128i cell_sum_sse2(const uint16_t *a, const uint16_t *end) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s = zero;
  for (; a + 8 <= end; a += 8) {
    const __m128i v = _mm_loadu_si128((const __m128i *)a);
    s = _mm_add_epi32(s, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
  }
  if (a < end) s = _mm_add_epi32(s, _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i *)a), zero));
  return s;
}

void tm_cell_sums_sse2(const uint16_t *acc, const int *from, const int *to, int n,
                       uint32_t *const sums[4]) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i c0 = cell_sum_sse2(acc + 4 * from[i], acc + 4 * to[i]);
    const __m128i c1 = cell_sum_sse2(acc + 4 * from[i + 1], acc + 4 * to[i + 1]);
    const __m128i c2 = cell_sum_sse2(acc + 4 * from[i + 2], acc + 4 * to[i + 2]);
    const __m128i c3 = cell_sum_sse2(acc + 4 * from[i + 3], acc + 4 * to[i + 3]);
    const __m128i t0 = _mm_unpacklo_epi32(c0, c1), t1 = _mm_unpacklo_epi32(c2, c3);
    const __m128i t2 = _mm_unpackhi_epi32(c0, c1), t3 = _mm_unpackhi_epi32(c2, c3);
    const __m128i channel[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; ++k) {
      __m128i *p = (__m128i *)(sums[k] + i);
      _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), channel[k]));
    }
  }
  for (; i < n; ++i) {
    uint32_t four[4];
    _mm_storeu_si128((__m128i *)four, cell_sum_sse2(acc + 4 * from[i], acc + 4 * to[i]));
    for (int k = 0; k < 4; ++k) sums[k][i] += four[k];
  }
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
    __m128i s = _mm_cvttps_epi32(_mm_div_ps(num_s, _mm_cvtepi32_ps(_mm_max_epi16(v, one))));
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

// 32-bit products of the lanes of a and b (SSE2 multiplies only lanes 0 and 2 at a time).
static inline __m128i mullo32(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// (x + add) * 31 >> 12 and (x + add) * 15 >> 12, the table steps, by shifts.
static inline __m128i step31(__m128i x, __m128i add) {
  __m128i y = _mm_add_epi32(x, add);
  return _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(y, 5), y), 12);
}
static inline __m128i step15(__m128i x, __m128i add) {
  __m128i y = _mm_add_epi32(x, add);
  return _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(y, 4), y), 12);
}

// Per pair-table byte, what the two distances need, as 16-bit fields for one multiply-add:
// the fore tone in the low half, the back tone in the high half. With the cell's (V, V, S, p)
// in each half, (x - tone) AND mask squared and added in pairs gives 2 dv^2 and ds^2 + dp^2
// (the terms a tone leaves out masked to 0); times 3 x weight that is the distance.
struct PairTones {
  int16_t tone[256][8];
  int16_t mask[256][8];
  uint32_t weight[256][4];  // 3 x weight of the fore tone in lane 0, of the back tone in lane 2
};
static PairTones pair_tones;
static bool pair_tones_ready = false;

static const PairTones &get_pair_tones(void) {
  if (!pair_tones_ready) {
    for (int b = 0; b < 256; ++b) {
      const int ts[2] = {(b >> 4) & 7, b & 7};
      for (int k = 0; k < 2; ++k) {
        const TmTone &t = tm_tones[ts[k]];
        int16_t *tone = &pair_tones.tone[b][4 * k], *mask = &pair_tones.mask[b][4 * k];
        tone[0] = tone[1] = (int16_t)t.value;
        tone[2] = (int16_t)t.saturation;
        tone[3] = (int16_t)t.hue;
        mask[0] = mask[1] = -1;
        mask[2] = t.value != 0 ? -1 : 0;
        mask[3] = t.saturation != 0 ? -1 : 0;
        pair_tones.weight[b][2 * k] = (uint32_t)(3 * t.weight);
        pair_tones.weight[b][2 * k + 1] = 0;
      }
    }
    pair_tones_ready = true;
  }
  return pair_tones;
}

void tm_pair_sse2(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss, const int32_t *Hs,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key) {
  const PairTones &pt = get_pair_tones();
  const TmRandJump &jump = tm_rand_jump();
  const __m128i byte = _mm_set1_epi32(0xFF), h4095 = _mm_set1_epi32(4095);
  // Random: lane j of draw k (0..3) is the generator stepped 4 j + k + 1 times.
  __m128i ja[4], jc[4];
  for (int k = 0; k < 4; ++k) {
    ja[k] = _mm_setr_epi32((int)jump.a[k + 1], (int)jump.a[k + 5], (int)jump.a[k + 9],
                           (int)jump.a[k + 13]);
    jc[k] = _mm_setr_epi32((int)jump.c[k + 1], (int)jump.c[k + 5], (int)jump.c[k + 9],
                           (int)jump.c[k + 13]);
  }
  uint32_t st = args.kind == 2 ? *args.rand_state : 0;
  const __m128i constant = _mm_set1_epi32(128);
  const __m128i ordered[2] = {_mm_loadu_si128((const __m128i *)args.ordered),
                              _mm_loadu_si128((const __m128i *)(args.ordered + 4))};

  int32_t pair_of[TM_BATCH], variant[TM_BATCH], idx[4];
  int32_t Js[TM_BATCH], Ks[TM_BATCH], levels[TM_BATCH];
  for (int i = 0; i < n; i += 4) {
    const int cells = n - i < 4 ? n - i : 4;
    __m128i d[4];
    if (args.kind == 2) {
      __m128i s = _mm_set1_epi32((int)st);
      for (int k = 0; k < 4; ++k)
        d[k] = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(mullo32(s, ja[k]), jc[k]), 23), byte);
      st = jump.a[4 * cells] * st + jump.c[4 * cells];
    } else {
      __m128i dv = args.kind == 1 ? ordered[(i >> 2) & 1] : constant;
      d[0] = d[1] = d[2] = d[3] = dv;
    }
    __m128i V = load4(Vs + i), S = load4(Ss + i), p = _mm_and_si128(load4(Hs + i), h4095);
    __m128i v = step31(V, _mm_srli_epi32(d[0], 1));
    __m128i sv = step31(S, _mm_srli_epi32(d[1], 1));
    __m128i hh = step15(p, d[2]);
    store4(idx, _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 9), _mm_slli_epi32(sv, 4)), hh));
    store4(variant + i, _mm_srli_epi32(d[3], 6));
    for (int k = 0; k < cells; ++k) pair_of[i + k] = args.pairs[idx[k]];
  }
  if (args.kind == 2) *args.rand_state = st;

  for (int k = 0; k < n; ++k) {
    const int b = pair_of[k], V = Vs[k], S = Ss[k], p = Hs[k] & 4095;
    const uint32_t low = (uint32_t)V * 0x10001u, high = (uint32_t)S | (uint32_t)p << 16;
    __m128i x = _mm_set1_epi64x((int64_t)((uint64_t)high << 32 | low));
    __m128i diff = _mm_and_si128(_mm_sub_epi16(x, _mm_loadu_si128((const __m128i *)pt.tone[b])),
                                 _mm_loadu_si128((const __m128i *)pt.mask[b]));
    __m128i m = _mm_madd_epi16(diff, diff);
    __m128i e = _mm_add_epi32(m, _mm_srli_epi64(m, 32));
    __m128i dist = _mm_mul_epu32(e, _mm_loadu_si128((const __m128i *)pt.weight[b]));
    const int J = _mm_cvtsi128_si32(dist), K = _mm_cvtsi128_si32(_mm_srli_si128(dist, 8));
    Js[k] = J;
    Ks[k] = K < J ? K : J;
  }
  for (int k = n; k < ((n + 3) & ~3); ++k) Js[k] = Ks[k] = 0;
  tm_levels_sse2(Js, Ks, n, levels);
  for (int k = 0; k < n; ++k) {
    const int sector_pair = (Hs[k] >> 12) * 256 + pair_of[k];
    ch[k] = (unsigned char)tm_density_ramp[levels[k] * 4 + variant[k]];
    attr[k] = args.pair_attr[sector_pair];
    key[k] = sector_pair;
  }
}

// Ink mode: the foreground of each (grey, grey step) or (bright, hue boundary), indexed by
// grey ? 16 + step : 8 x bright + boundary.
static const unsigned char INK_COLOURS[32] = {5,  4,  6,  2, 3,  1, 5, 0, 13, 12,
                                              14, 10, 11, 9, 13, 0, 8, 7, 15, 0};

void tm_ink_sse2(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss, const int32_t *Hs,
                 int n, unsigned char *ch, unsigned char *attr, int32_t *key) {
  const TmRandJump &jump = tm_rand_jump();
  const __m128i byte = _mm_set1_epi32(0xFF), c512 = _mm_set1_epi32(512),
                c2048 = _mm_set1_epi32(2048), eight = _mm_set1_epi32(8),
                sixteen = _mm_set1_epi32(16);
  // Random dither: a grey cell takes four draws and a coloured one five, so where each cell's
  // draws start follows from the cells before it, one after another; the draws themselves
  // then come four cells at a time from those starting states.
  uint32_t starts[TM_BATCH];
  if (args.kind == 2) {
    const uint32_t a1 = jump.a[1], c1 = jump.c[1], a4 = jump.a[4], c4 = jump.c[4], a5 = jump.a[5],
                   c5 = jump.c[5];
    uint32_t st = *args.rand_state;
    for (int k = 0; k < n; ++k) {
      starts[k] = st;
      // The cell is grey when S < 8 d0 + 512, that is when d0 >= T = floor((S - 512) / 8) + 1,
      // which is when the draw's bits (d0 << 23) minus T << 23 (T held to 0..256) are not
      // negative. That difference lies in [-2^31, 2^31), so the top bit of its 32-bit
      // wrapping form is its sign: the chain from one state to the next is a multiply, a
      // mask and a subtraction whose sign chooses, by mask rather than by a branch (the
      // choice is as unpredictable as the draws).
      int T = ((Ss[k] - 512) >> 3) + 1;
      T = T < 0 ? 0 : T > 256 ? 256 : T;
      const uint32_t next4 = a4 * st + c4, next5 = a5 * st + c5;
      const uint32_t margin = ((a1 * st + c1) & 0x7F800000u) - ((uint32_t)T << 23);
      const uint32_t coloured = 0u - (margin >> 31);
      st = next4 ^ ((next4 ^ next5) & coloured);
    }
    for (int k = n; k < ((n + 3) & ~3); ++k) starts[k] = 0;
    *args.rand_state = st;
  }
  __m128i ja[5], jc[5];
  for (int k = 0; k < 5; ++k) ja[k] = _mm_set1_epi32((int)jump.a[k + 1]);
  for (int k = 0; k < 5; ++k) jc[k] = _mm_set1_epi32((int)jump.c[k + 1]);
  const __m128i constant = _mm_set1_epi32(128);
  const __m128i ordered[2] = {_mm_loadu_si128((const __m128i *)args.ordered),
                              _mm_loadu_si128((const __m128i *)(args.ordered + 4))};

  int32_t colour_index[TM_BATCH], char_index[TM_BATCH];
  for (int i = 0; i < n; i += 4) {
    __m128i d[5];
    if (args.kind == 2) {
      __m128i st = _mm_loadu_si128((const __m128i *)(starts + i));
      for (int k = 0; k < 5; ++k)
        d[k] = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(mullo32(st, ja[k]), jc[k]), 23), byte);
    } else {
      __m128i dv = args.kind == 1 ? ordered[(i >> 2) & 1] : constant;
      d[0] = d[1] = d[2] = d[3] = d[4] = dv;
    }
    __m128i V = load4(Vs + i), S = load4(Ss + i), H = load4(Hs + i);
    __m128i grey = _mm_cmplt_epi32(S, _mm_add_epi32(_mm_slli_epi32(d[0], 3), c512));
    __m128i grey_step = _mm_srli_epi32(_mm_add_epi32(V, _mm_slli_epi32(d[1], 3)), 11);
    __m128i bright = _mm_cmpgt_epi32(V, _mm_add_epi32(_mm_slli_epi32(d[1], 2), c2048));
    __m128i boundary = _mm_srli_epi32(_mm_add_epi32(H, _mm_slli_epi32(d[2], 4)), 12);
    __m128i ci = select(grey, _mm_add_epi32(grey_step, sixteen),
                        _mm_add_epi32(_mm_and_si128(bright, eight), boundary));
    __m128i dl = select(grey, d[2], d[3]), dk = select(grey, d[3], d[4]);
    // (V + 2 dl) x 10 >> 12, and the ramp's character level x 4 + dk / 64.
    __m128i x = _mm_add_epi32(V, _mm_slli_epi32(dl, 1));
    __m128i level = _mm_srli_epi32(_mm_add_epi32(_mm_slli_epi32(x, 3), _mm_slli_epi32(x, 1)), 12);
    store4(colour_index + i, ci);
    store4(char_index + i, _mm_add_epi32(_mm_slli_epi32(level, 2), _mm_srli_epi32(dk, 6)));
  }
  for (int k = 0; k < n; ++k) {
    const int fg = INK_COLOURS[colour_index[k]];
    ch[k] = (unsigned char)tm_density_ramp[char_index[k]];
    attr[k] = (unsigned char)fg;
    key[k] = fg;
  }
}

static const TmKernels SSE2_KERNELS = {tm_sample2x2_sse2, tm_centre2x2_sse2, tm_hsv_sse2,
                                       tm_pair_sse2,      tm_ink_sse2,       tm_column_sums_sse2,
                                       tm_cell_sums_sse2};

const TmKernels *tm_kernels_sse2(void) { return &SSE2_KERNELS; }

#endif
