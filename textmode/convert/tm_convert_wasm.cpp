// tm_convert_wasm.cpp -- WebAssembly SIMD kernels of the batched conversion, 4 or 8 cells per
// step, for the stages where emscripten's translation of the SSE2 kernels runs slowly (value,
// saturation and hue; pair decisions); the other stages take the SSE2 kernels through that
// translation. The same arithmetic as the AVX2 kernels: equal results for the reasons given in
// tm_convert_fast.cpp.
#include "textmode/internal/tm_convert_local.h"

#if defined(TM_HAVE_WASM_KERNELS)

#include <string.h>

#include <wasm_simd128.h>

static inline v128_t load4(const int32_t *p) { return wasm_v128_load(p); }
static inline void store4(int32_t *p, v128_t v) { wasm_v128_store(p, v); }

// Truncation toward zero of lanes that hold less than 2^22 in magnitude: rounded to whole
// numbers, then added to 1.5 x 2^23, whose single-precision neighbours are one apart, so that
// the whole number stands in the low bits exactly. Cheaper than the saturating conversion,
// which must also handle NaN and lanes out of range.
static inline v128_t trunc_small(v128_t x) {
  const v128_t magic = wasm_f32x4_splat(0x1.8p23f);
  return wasm_i32x4_sub(wasm_f32x4_add(wasm_f32x4_trunc(x), magic), magic);
}

void tm_hsv_wasm(const int32_t *r, const int32_t *g, const int32_t *b, int n, int32_t *V,
                 int32_t *S, int32_t *H) {
  const v128_t one = wasm_i32x4_splat(1);
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t base_r = wasm_i32x4_splat(4096), base_g = wasm_i32x4_splat(12288),
               base_b = wasm_i32x4_splat(20480);
  for (int i = 0; i < n; i += 4) {
    v128_t R = load4(r + i), G = load4(g + i), B = load4(b + i);
    v128_t v = wasm_i32x4_max(R, wasm_i32x4_max(G, B));
    v128_t m = wasm_i32x4_min(R, wasm_i32x4_min(G, B));
    v128_t delta = wasm_i32x4_sub(v, m);
    // delta x 4095 / V; V >= 1 wherever delta > 0, and 0 / 1 = 0 elsewhere. Quotients lie in
    // 0..4095, and in -4096..4096 for the hue below.
    v128_t num_s = wasm_f32x4_convert_i32x4(wasm_i32x4_sub(wasm_i32x4_shl(delta, 12), delta));
    v128_t s = trunc_small(wasm_f32x4_div(num_s, wasm_f32x4_convert_i32x4(wasm_i32x4_max(v, one))));
    // The first channel, in the order red, green, blue, that equals V picks the rule.
    v128_t is_r = wasm_i32x4_eq(R, v);
    v128_t is_g = wasm_v128_andnot(wasm_i32x4_eq(G, v), is_r);
    v128_t num = wasm_v128_bitselect(wasm_i32x4_sub(B, R), wasm_i32x4_sub(R, G), is_g);
    v128_t base = wasm_v128_bitselect(base_g, base_b, is_g);
    num = wasm_v128_bitselect(wasm_i32x4_sub(G, B), num, is_r);
    base = wasm_v128_bitselect(base_r, base, is_r);
    v128_t q = trunc_small(wasm_f32x4_div(wasm_f32x4_convert_i32x4(wasm_i32x4_shl(num, 12)),
                                          wasm_f32x4_convert_i32x4(wasm_i32x4_max(delta, one))));
    v128_t hue = wasm_v128_and(wasm_i32x4_add(base, q), wasm_i32x4_gt(delta, zero));
    store4(V + i, v);
    store4(S + i, s);
    store4(H + i, hue);
  }
}

// (x + add) x 31 >> 12 and (x + add) x 15 >> 12, the table steps, by shifts.
static inline v128_t step31(v128_t x, v128_t add) {
  v128_t y = wasm_i32x4_add(x, add);
  return wasm_u32x4_shr(wasm_i32x4_sub(wasm_i32x4_shl(y, 5), y), 12);
}
static inline v128_t step15(v128_t x, v128_t add) {
  v128_t y = wasm_i32x4_add(x, add);
  return wasm_u32x4_shr(wasm_i32x4_sub(wasm_i32x4_shl(y, 4), y), 12);
}

// A table of 8 16-bit entries, one per tone, for byte shuffles.
static v128_t tone_table(const int (&entry)[8]) {
  return wasm_i16x8_make((int16_t)entry[0], (int16_t)entry[1], (int16_t)entry[2], (int16_t)entry[3],
                         (int16_t)entry[4], (int16_t)entry[5], (int16_t)entry[6],
                         (int16_t)entry[7]);
}

// The pair-table entries and ramp variants of n cells with dither kind KIND (args.kind): the
// draws and table steps 4 cells at a time, then the table's bytes one by one.
template <int KIND>
static void pair_entries(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss,
                         const int32_t *Hs, int n, int32_t *pair_of, int32_t *variant) {
  const v128_t byte = wasm_i32x4_splat(0xFF), h4095 = wasm_i32x4_splat(4095);
  // Random: lane j of draw k (0..3) is the generator stepped 4 j + k + 1 times.
  const TmRandJump &jump = tm_rand_jump();
  v128_t ja[4], jc[4];
  for (int k = 0; k < 4 && KIND == 2; ++k) {
    ja[k] = wasm_i32x4_make((int)jump.a[k + 1], (int)jump.a[k + 5], (int)jump.a[k + 9],
                            (int)jump.a[k + 13]);
    jc[k] = wasm_i32x4_make((int)jump.c[k + 1], (int)jump.c[k + 5], (int)jump.c[k + 9],
                            (int)jump.c[k + 13]);
  }
  const uint32_t a16 = jump.a[16], c16 = jump.c[16];
  uint32_t st = KIND == 2 ? *args.rand_state : 0, last = st;
  const v128_t fixed[2] = {KIND == 1 ? wasm_v128_load(args.ordered) : wasm_i32x4_splat(128),
                           KIND == 1 ? wasm_v128_load(args.ordered + 4) : wasm_i32x4_splat(128)};
  int32_t index[TM_BATCH];
  for (int i = 0; i < n; i += 4) {
    v128_t d[4];
    if (KIND == 2) {
      const v128_t s = wasm_i32x4_splat((int)st);
      for (int k = 0; k < 4; ++k)
        d[k] = wasm_v128_and(wasm_u32x4_shr(wasm_i32x4_add(wasm_i32x4_mul(s, ja[k]), jc[k]), 23),
                             byte);
      last = st;
      st = a16 * st + c16;
    } else {
      d[0] = d[1] = d[2] = d[3] = fixed[(i >> 2) & 1];
    }
    const v128_t V = load4(Vs + i), S = load4(Ss + i), p = wasm_v128_and(load4(Hs + i), h4095);
    const v128_t v = step31(V, wasm_u32x4_shr(d[0], 1));
    const v128_t s = step31(S, wasm_u32x4_shr(d[1], 1));
    const v128_t hh = step15(p, d[2]);
    store4(index + i,
           wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_shl(v, 9), wasm_i32x4_shl(s, 4)), hh));
    store4(variant + i, wasm_u32x4_shr(d[3], 6));
  }
  for (int i = 0; i < n; ++i) pair_of[i] = args.pairs[index[i]];
  if (KIND == 2 && n > 0) {
    // The last group's draws end after its own cells, which may be fewer than 4.
    const int cells = n - ((n - 1) & ~3);
    *args.rand_state = jump.a[4 * cells] * last + jump.c[4 * cells];
  }
}

// Three passes over the row: the draws, table steps and table entries; the distances and
// levels; the characters and attributes.
void tm_pair_wasm(const TmPairArgs &args, const int32_t *Vs, const int32_t *Ss, const int32_t *Hs,
                  int n, unsigned char *ch, unsigned char *attr, int32_t *key) {
  int32_t pair_of[TM_BATCH], variant[TM_BATCH];
  if (args.kind == 2)
    pair_entries<2>(args, Vs, Ss, Hs, n, pair_of, variant);
  else if (args.kind == 1)
    pair_entries<1>(args, Vs, Ss, Hs, n, pair_of, variant);
  else
    pair_entries<0>(args, Vs, Ss, Hs, n, pair_of, variant);

  // Per tone, 16-bit entries looked up by byte shuffles, 8 cells at a time in 16-bit lanes:
  // value, saturation, hue, 3 x weight. Multiply-adds of (dv, ds) with (2 dv, ds) and of
  // (dp, 0) with itself give 2 dv^2 + ds^2 + dp^2 in 32 bits; times 3 x weight that is
  // weight x (6 dv^2 + 3 ds^2 + 3 dp^2) with the terms the tone leaves out dropped.
  int value[8], sat[8], hue[8], w3[8];
  for (int t = 0; t < 8; ++t) {
    const TmTone &tone = tm_tones[t];
    value[t] = tone.value;
    sat[t] = tone.saturation;
    hue[t] = tone.hue;
    w3[t] = 3 * tone.weight;
  }
  const v128_t t_value = tone_table(value), t_sat = tone_table(sat), t_hue = tone_table(hue),
               t_w3 = tone_table(w3);
  // The ramp's characters, and per sector 0..5 the colour of each tone (sector_colours' 4-bit
  // fields as bytes, sector s at 8 s), as tables of 64 and 48 bytes, 16 to a byte shuffle: an
  // index i takes byte i of the one part where it lies (i - 16 k wraps past 15 in the others,
  // where a shuffle gives 0).
  unsigned char ramp_bytes[64] = {0};
  for (int k = 0; k < 57; ++k) ramp_bytes[k] = (unsigned char)tm_density_ramp[k];
  v128_t ramp[4], colour[3];
  for (int k = 0; k < 4; ++k) ramp[k] = wasm_v128_load(ramp_bytes + 16 * k);
  for (int k = 0; k < 2; ++k) {
    const v128_t words = wasm_v128_load(args.sector_colours + 4 * k);
    const v128_t nibbles = wasm_i8x16_splat(15);
    // Bytes j of each word: the colours of tones 2 j and 2 j + 1.
    const v128_t even = wasm_v128_and(words, nibbles);
    const v128_t odd = wasm_v128_and(wasm_u32x4_shr(words, 4), nibbles);
    colour[2 * k] =
        wasm_i8x16_shuffle(even, odd, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    if (k == 0)
      colour[1] = wasm_i8x16_shuffle(even, odd, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14,
                                     30, 15, 31);
  }
  const v128_t sixteen = wasm_i8x16_splat(16), thirty_two = wasm_i8x16_splat(32),
               forty_eight = wasm_i8x16_splat(48);
  const v128_t seven = wasm_i16x8_splat(7), mask4095 = wasm_i16x8_splat(4095);
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t twenty_four = wasm_f32x4_splat(24.0f);
  const v128_t one_i = wasm_i32x4_splat(1);
  for (int i = n; i < ((n + 7) & ~7); ++i) pair_of[i] = variant[i] = 0;
  // Byte indices of each cell's character and tone colours; 16 past the last group of 8, so
  // that the last step reads whole vectors.
  unsigned char char_at[TM_BATCH + 16], fg_at[TM_BATCH + 16], bg_at[TM_BATCH + 16];
  memset(char_at + ((n + 7) & ~7), 0, 8);
  memset(fg_at + ((n + 7) & ~7), 0, 8);
  memset(bg_at + ((n + 7) & ~7), 0, 8);
  for (int i = 0; i < n; i += 8) {
    const v128_t V = wasm_u16x8_narrow_i32x4(load4(Vs + i), load4(Vs + i + 4));
    const v128_t S = wasm_u16x8_narrow_i32x4(load4(Ss + i), load4(Ss + i + 4));
    const v128_t H32[2] = {load4(Hs + i), load4(Hs + i + 4)};
    const v128_t H = wasm_u16x8_narrow_i32x4(H32[0], H32[1]);
    const v128_t pair32[2] = {load4(pair_of + i), load4(pair_of + i + 4)};
    const v128_t pair = wasm_u16x8_narrow_i32x4(pair32[0], pair32[1]);
    const v128_t p = wasm_v128_and(H, mask4095), sector8 = wasm_i16x8_shl(wasm_u16x8_shr(H, 12), 3);
    const v128_t tones[2] = {wasm_v128_and(wasm_u16x8_shr(pair, 4), seven),
                             wasm_v128_and(pair, seven)};
    v128_t dist[2][2];
    for (int k = 0; k < 2; ++k) {
      // Bytes 2t and 2t + 1 of a table: tone t's entry.
      const v128_t at =
          wasm_i16x8_add(wasm_i16x8_mul(wasm_i16x8_shl(tones[k], 1), wasm_i16x8_splat(0x0101)),
                         wasm_i16x8_splat(0x0100));
      const v128_t value = wasm_i8x16_swizzle(t_value, at), sat = wasm_i8x16_swizzle(t_sat, at);
      // Black is measured by value alone (ds dropped where the tone's value is 0), the greys
      // by value and saturation (dp dropped where its saturation is 0).
      const v128_t dv = wasm_i16x8_sub(V, value);
      const v128_t ds = wasm_v128_andnot(wasm_i16x8_sub(S, sat), wasm_i16x8_eq(value, zero));
      const v128_t dp = wasm_v128_andnot(wasm_i16x8_sub(p, wasm_i8x16_swizzle(t_hue, at)),
                                         wasm_i16x8_eq(sat, zero));
      const v128_t w = wasm_i8x16_swizzle(t_w3, at);
      const v128_t dv2 = wasm_i16x8_add(dv, dv);
      // Cells 0..3, then 4..7, with each cell's two 16-bit terms side by side.
      const v128_t x[2] = {wasm_i16x8_shuffle(dv, ds, 0, 8, 1, 9, 2, 10, 3, 11),
                           wasm_i16x8_shuffle(dv, ds, 4, 12, 5, 13, 6, 14, 7, 15)};
      const v128_t y[2] = {wasm_i16x8_shuffle(dv2, ds, 0, 8, 1, 9, 2, 10, 3, 11),
                           wasm_i16x8_shuffle(dv2, ds, 4, 12, 5, 13, 6, 14, 7, 15)};
      const v128_t z[2] = {wasm_i16x8_shuffle(dp, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                           wasm_i16x8_shuffle(dp, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
      const v128_t w32[2] = {wasm_i16x8_shuffle(w, zero, 0, 8, 1, 9, 2, 10, 3, 11),
                             wasm_i16x8_shuffle(w, zero, 4, 12, 5, 13, 6, 14, 7, 15)};
      for (int h = 0; h < 2; ++h)
        dist[k][h] = wasm_i32x4_mul(
            wasm_i32x4_add(wasm_i32x4_dot_i16x8(x[h], y[h]), wasm_i32x4_dot_i16x8(z[h], z[h])),
            w32[h]);
    }
    v128_t char_index[2];
    for (int h = 0; h < 2; ++h) {
      const v128_t J = dist[0][h], K = wasm_i32x4_min(dist[0][h], dist[1][h]);
      // level = floor(24 K / S), S = J + K held at 1 or more (S = 0 only with K = 0, level 0).
      // One single-precision division gives an estimate m within a few millionths of the
      // quotient (at most 12), so m is the floor or next to it, and the remainder
      // r = 24 K - m S lies just below 0, in [0, S), or just at or above S. Distances stay
      // below 2^30, so S < 2^31 and r fits a signed 32-bit number: wrapping 32-bit arithmetic
      // gives it exactly. One step down where r < 0, or up where r >= S.
      const v128_t sum = wasm_i32x4_max(wasm_i32x4_add(J, K), one_i);
      const v128_t m = trunc_small(wasm_f32x4_div(
          wasm_f32x4_mul(wasm_f32x4_convert_i32x4(K), twenty_four), wasm_f32x4_convert_i32x4(sum)));
      const v128_t k24 = wasm_i32x4_add(wasm_i32x4_shl(K, 4), wasm_i32x4_shl(K, 3));
      const v128_t r = wasm_i32x4_sub(k24, wasm_i32x4_mul(m, sum));
      // A compare's true lane is -1: added where r < 0, subtracted where r > S - 1.
      v128_t level = wasm_i32x4_add(m, wasm_i32x4_lt(r, zero));
      level = wasm_i32x4_sub(level, wasm_i32x4_gt(r, wasm_i32x4_sub(sum, one_i)));
      char_index[h] = wasm_i32x4_add(wasm_i32x4_shl(level, 2), load4(variant + i + 4 * h));
      store4(key + i + 4 * h,
             wasm_i32x4_add(wasm_i32x4_shl(wasm_u32x4_shr(H32[h], 12), 8), pair32[h]));
    }
    // The characters' ramp indices, and the fore and back tones' colour indices, as bytes.
    const v128_t c16 = wasm_u16x8_narrow_i32x4(char_index[0], char_index[1]);
    wasm_v128_store64_lane(char_at + i, wasm_u8x16_narrow_i16x8(c16, c16), 0);
    const v128_t t = wasm_u8x16_narrow_i16x8(wasm_i16x8_add(sector8, tones[0]),
                                             wasm_i16x8_add(sector8, tones[1]));
    wasm_v128_store64_lane(fg_at + i, t, 0);
    wasm_v128_store64_lane(bg_at + i, t, 1);
  }
  // 16 cells at a time, then 8 (the arrays end at the next multiple of 8).
  const int end = (n + 7) & ~7;
  for (int i = 0; i < end; i += 16) {
    const v128_t c = wasm_v128_load(char_at + i), f = wasm_v128_load(fg_at + i),
                 b = wasm_v128_load(bg_at + i);
    const v128_t chars =
        wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(ramp[0], c),
                                  wasm_i8x16_swizzle(ramp[1], wasm_i8x16_sub(c, sixteen))),
                     wasm_v128_or(wasm_i8x16_swizzle(ramp[2], wasm_i8x16_sub(c, thirty_two)),
                                  wasm_i8x16_swizzle(ramp[3], wasm_i8x16_sub(c, forty_eight))));
    // Sectors lie in 0..5: indices below 48.
    const v128_t fg =
        wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(colour[0], f),
                                  wasm_i8x16_swizzle(colour[1], wasm_i8x16_sub(f, sixteen))),
                     wasm_i8x16_swizzle(colour[2], wasm_i8x16_sub(f, thirty_two)));
    const v128_t bg =
        wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(colour[0], b),
                                  wasm_i8x16_swizzle(colour[1], wasm_i8x16_sub(b, sixteen))),
                     wasm_i8x16_swizzle(colour[2], wasm_i8x16_sub(b, thirty_two)));
    // Background x 16 + foreground; colours are below 16, so the shift stays inside bytes.
    const v128_t attrs = wasm_v128_or(fg, wasm_i16x8_shl(bg, 4));
    if (end - i >= 16) {
      wasm_v128_store(ch + i, chars);
      wasm_v128_store(attr + i, attrs);
    } else {
      wasm_v128_store64_lane(ch + i, chars, 0);
      wasm_v128_store64_lane(attr + i, attrs, 0);
    }
  }
}

static const TmKernels WASM_KERNELS = {tm_sample2x2_sse2, tm_centre2x2_sse2, tm_hsv_wasm,
                                       tm_pair_wasm,      tm_ink_sse2,       tm_column_sums_sse2,
                                       tm_cell_sums_sse2};

const TmKernels *tm_kernels_wasm(void) { return &WASM_KERNELS; }

#endif
