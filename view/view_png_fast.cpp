// view_png_fast.cpp -- the common PNGs decoded without libpng: 8 bits a sample, not
// interlaced, grey, grey and alpha, RGB, RGBA or a palette (with tRNS). The chunks are read and
// their CRCs checked here, the image data inflated in one call by libdeflate (about twice as
// fast as zlib, which libpng feeds a row at a time) and unfiltered straight into RGBA. A file
// it does not take whole goes to libpng unchanged, so that damaged files keep libpng's
// behaviour: any other depth or interlacing, a gamma that libpng's reader would correct, a
// bad CRC, short or excess image data, a bad filter byte, a chunk out of place.
//
// What libpng's whole-picture reader (8-bit RGBA out, sRGB) does to the pixels of the files
// taken here, and so what this must do alike: palette and tRNS expanded to RGBA (alpha 0 for
// a grey or RGB key, the colour kept), grey repeated into R, G and B, alpha 255 where the
// file has none. Its only other change to such pixels is gamma correction, which it makes
// when a gAMA chunk's value times 2.2 is more than 5% from 1; a gAMA within 3% of 1/2.2 is
// taken, any other goes to libpng. sRGB, iCCP and cHRM chunks change nothing here (cHRM
// only weighs colours into grey, iCCP and sRGB only set the gamma to sRGB's, the output's).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "view/view_local.h"

namespace {

// libpng's limits on what it reads (its default build): wider or taller pictures, and
// chunks other than IDAT longer than this, are errors there.
enum { PNG_SIDE_MAX = 1000000, PNG_CHUNK_MAX = 8000000 };

// Colour types.
enum { CT_GREY = 0, CT_RGB = 2, CT_PALETTE = 3, CT_GREY_ALPHA = 4, CT_RGBA = 6 };

struct PngFile {
  uint32_t width, height;
  int colour_type, channels;
  uint32_t palette[256];  // RGBA in memory order
  int palette_size;       // 0 without PLTE
  bool has_key;           // tRNS on grey or RGB: this colour is transparent
  uint8_t key[3];
  bool has_trns;
  const unsigned char *idat;  // the first IDAT chunk's data
  size_t idat_chunks, idat_bytes;
};

uint32_t be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

uint32_t rgba_word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint8_t px[4] = {r, g, b, a};
  uint32_t w;
  memcpy(&w, px, 4);
  return w;
}

// Reads the chunks from IHDR to IEND. False for anything this decoder leaves to libpng.
bool read_chunks(const unsigned char *b, size_t n, PngFile *f) {
  if (n < 8 || memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  size_t i = 8;
  bool header = false, after_idat = false, trns_seen = false;
  for (;;) {
    if (n - i < 12) return false;  // no IEND
    const uint32_t len = be32(b + i);
    if (len > 0x7FFFFFFF || n - i - 12 < len) return false;
    const unsigned char *type = b + i + 4, *data = b + i + 8;
    for (int k = 0; k < 4; ++k)
      if (!is_letter(type[k])) return false;
    if (libdeflate_crc32(0, type, (size_t)len + 4) != be32(data + len)) return false;
    i += (size_t)len + 12;
    const bool is_idat = memcmp(type, "IDAT", 4) == 0;
    if (!header) {  // IHDR first, once
      if (memcmp(type, "IHDR", 4) != 0 || len != 13) return false;
      f->width = be32(data);
      f->height = be32(data + 4);
      f->colour_type = data[9];
      if (f->width < 1 || f->width > PNG_SIDE_MAX || f->height < 1 || f->height > PNG_SIDE_MAX ||
          data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false;
      static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
      if (f->colour_type > CT_RGBA || channels[f->colour_type] == 0) return false;
      f->channels = channels[f->colour_type];
      header = true;
      continue;
    }
    if (is_idat) {
      if (after_idat || (f->colour_type == CT_PALETTE && f->palette_size == 0)) return false;
      // libpng refuses an IDAT longer than its limit unless the pixels could need it.
      const uint64_t raw = (uint64_t)f->height * (1 + (uint64_t)f->width * f->channels);
      if (len > PNG_CHUNK_MAX && len > raw) return false;
      if (f->idat_chunks++ == 0) f->idat = data;
      f->idat_bytes += len;
      continue;
    }
    if (f->idat_chunks > 0) after_idat = true;
    if (memcmp(type, "IEND", 4) == 0) return len == 0 && f->idat_chunks > 0;
    if (len > PNG_CHUNK_MAX) return false;
    if (memcmp(type, "PLTE", 4) == 0) {
      if (after_idat || f->palette_size > 0 || trns_seen || len == 0 || len % 3 != 0 || len > 768)
        return false;
      if (f->colour_type == CT_GREY || f->colour_type == CT_GREY_ALPHA) return false;
      f->palette_size = (int)(len / 3);  // for RGB only a suggestion, unused
      for (int k = 0; k < f->palette_size; ++k)
        f->palette[k] = rgba_word(data[3 * k], data[3 * k + 1], data[3 * k + 2], 255);
    } else if (memcmp(type, "tRNS", 4) == 0) {
      if (after_idat || trns_seen) return false;
      trns_seen = true;
      if (f->colour_type == CT_PALETTE) {
        if (len < 1 || (int)len > f->palette_size) return false;
        for (uint32_t k = 0; k < len; ++k) memcpy((uint8_t *)&f->palette[k] + 3, data + k, 1);
        f->has_trns = true;
      } else if (f->colour_type == CT_GREY || f->colour_type == CT_RGB) {
        const uint32_t want = f->colour_type == CT_GREY ? 2 : 6;
        if (len != want) return false;
        for (uint32_t k = 0; k < want / 2; ++k) {
          if (data[2 * k] != 0) return false;  // a sample no 8-bit pixel has
          f->key[k] = data[2 * k + 1];
        }
        if (f->colour_type == CT_GREY) f->key[1] = f->key[2] = f->key[0];
        f->has_key = f->has_trns = true;
      } else {
        return false;  // beside an alpha channel
      }
    } else if (memcmp(type, "gAMA", 4) == 0) {
      if (len != 4) return false;
      const uint32_t gamma = be32(data);  // 100000 times the exponent
      if (gamma < 44000 || gamma > 47000) return false;
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return false;  // a critical chunk that is not known here
    }
  }
}

// ---- unfiltering -------------------------------------------------------------------------
// Filter types: 0 none, 1 sub, 2 up, 3 average, 4 Paeth; a is the byte one pixel to the
// left, b the one above, c the one above and to the left (0 outside the picture).

int paeth(int a, int b, int c) {
  const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row of n bytes, bpp bytes a pixel, unfiltered in place over the row above (prior,
// already unfiltered; zeros for the first row).
void unfilter_row(int filter, uint8_t *row, const uint8_t *prior, size_t n, int bpp) {
  switch (filter) {
    case 1:
      for (size_t x = (size_t)bpp; x < n; ++x) row[x] = (uint8_t)(row[x] + row[x - bpp]);
      break;
    case 2:
      for (size_t x = 0; x < n; ++x) row[x] = (uint8_t)(row[x] + prior[x]);
      break;
    case 3:
      for (size_t x = 0; x < (size_t)bpp && x < n; ++x)
        row[x] = (uint8_t)(row[x] + (prior[x] >> 1));
      for (size_t x = (size_t)bpp; x < n; ++x)
        row[x] = (uint8_t)(row[x] + ((row[x - bpp] + prior[x]) >> 1));
      break;
    case 4:
      for (size_t x = 0; x < (size_t)bpp && x < n; ++x) row[x] = (uint8_t)(row[x] + prior[x]);
      for (size_t x = (size_t)bpp; x < n; ++x)
        row[x] = (uint8_t)(row[x] + paeth(row[x - bpp], prior[x], prior[x - bpp]));
      break;
    default: break;
  }
}

// Grey, grey and alpha or palette indices of a row into RGBA. False when an index has no
// palette entry (libpng shows such pixels black, and complains after the last row).
bool expand_row(const PngFile *f, const uint8_t *row, uint8_t *out) {
  const uint32_t w = f->width;
  switch (f->colour_type) {
    case CT_GREY:
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t g = row[x];
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
        out[4 * x + 3] = f->has_key && g == f->key[0] ? 0 : 255;
      }
      return true;
    case CT_GREY_ALPHA:
      for (uint32_t x = 0; x < w; ++x) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = row[2 * x];
        out[4 * x + 3] = row[2 * x + 1];
      }
      return true;
    case CT_PALETTE: {
      uint8_t top = 0;
      for (uint32_t x = 0; x < w; ++x) top = row[x] > top ? row[x] : top;
      if (top >= f->palette_size) return false;
      for (uint32_t x = 0; x < w; ++x) memcpy(out + 4 * x, &f->palette[row[x]], 4);
      return true;
    }
    default:  // RGB and RGBA, after unfilter_row
      for (uint32_t x = 0; x < w; ++x) {
        memcpy(out + 4 * x, row + (size_t)f->channels * x, 3);
        out[4 * x + 3] = f->channels == 4 ? row[4 * x + 3] : 255;
      }
      return true;
  }
}

#if defined(__SSE2__)
// RGB or RGBA rows (bpp 3 or 4) unfiltered from the inflated bytes straight into the RGBA
// rows, a pixel at a time in the low four bytes of a vector: the pixels above and to the left
// are read from the output, whose alpha byte for RGB (255) stands for a sample the file does
// not have. Each byte lane is computed on its own, so what the fourth lane holds for RGB
// (the next pixel's first byte) never reaches the others, and the store sets it to 255.
__m128i load(const uint8_t *p) {
  int v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

void store(uint8_t *p, __m128i v) {
  const int word = _mm_cvtsi128_si32(v);
  memcpy(p, &word, 4);
}

// The Paeth predictor of each 16-bit lane.
__m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i abc = _mm_add_epi16(bc, ac);
  const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
  const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
  const __m128i take_b = _mm_cmpeq_epi16(pb, least), take_a = _mm_cmpeq_epi16(pa, least);
  const __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, pred));
}

// The filter's mean of each byte lane, rounded down (avg_epu8 rounds up).
__m128i mean8(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

void unfilter_rgb_row(int filter, const uint8_t *row, const uint8_t *prior, uint8_t *out,
                      uint32_t w, int bpp) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(bpp == 3 ? (int)0xFF000000u : 0);
  __m128i a = zero;  // bytes
  switch (filter) {
    case 0:
      for (uint32_t x = 0; x < w; ++x)
        store(out + 4 * x, _mm_or_si128(load(row + bpp * x), opaque));
      break;
    case 1:
      for (uint32_t x = 0; x < w; ++x) {
        a = _mm_or_si128(_mm_add_epi8(load(row + bpp * x), a), opaque);
        store(out + 4 * x, a);
      }
      break;
    case 2:
      for (uint32_t x = 0; x < w; ++x)
        store(out + 4 * x,
              _mm_or_si128(_mm_add_epi8(load(row + bpp * x), load(prior + 4 * x)), opaque));
      break;
    case 3:
      for (uint32_t x = 0; x < w; ++x) {
        a = _mm_or_si128(_mm_add_epi8(load(row + bpp * x), mean8(a, load(prior + 4 * x))), opaque);
        store(out + 4 * x, a);
      }
      break;
    case 4: {
      __m128i a16 = zero, c16 = zero;  // 16-bit lanes
      for (uint32_t x = 0; x < w; ++x) {
        const __m128i b16 = _mm_unpacklo_epi8(load(prior + 4 * x), zero);
        const __m128i px = _mm_or_si128(
            _mm_add_epi8(load(row + bpp * x), _mm_packus_epi16(paeth16(a16, b16, c16), zero)),
            opaque);
        store(out + 4 * x, px);
        a16 = _mm_unpacklo_epi8(px, zero);
        c16 = b16;
      }
      break;
    }
    default: break;
  }
}

// Two rows of the same filter, average or Paeth, unfiltered together: each pixel waits for
// the one to its left, so a row is a chain of dependent steps, and two chains side by side
// take little more time than one. Step x takes pixel x of row 0 in the low half of a vector
// and pixel x - 1 of row 1 (whose pixels above are row 0's, done a step before) in the high
// half; step 0 has no pixel of row 1, step w none of row 0, and these lanes compute zeros.
void unfilter_rgb_pair(int filter, const uint8_t *row0, const uint8_t *row1, const uint8_t *prior,
                       uint8_t *out0, uint8_t *out1, uint32_t w, int bpp) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = bpp == 3 ? _mm_set_epi32(0, 0, (int)0xFF000000u, (int)0xFF000000u) : zero;
  // Bytes: a the pixels to the left, b above, c above and to the left.
  __m128i a = zero, b = load(prior), c = zero;
  for (uint32_t x = 0; x <= w; ++x) {
    const __m128i f = _mm_unpacklo_epi32(x < w ? load(row0 + bpp * x) : zero,
                                         x > 0 ? load(row1 + bpp * (x - 1)) : zero);
    __m128i pred;
    if (filter == 3) {
      pred = mean8(a, b);
    } else {
      pred = _mm_packus_epi16(paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                      _mm_unpacklo_epi8(c, zero)),
                              zero);
    }
    a = _mm_or_si128(_mm_add_epi8(f, pred), opaque);
    if (x < w) store(out0 + 4 * x, a);
    if (x > 0) store(out1 + 4 * (x - 1), _mm_srli_si128(a, 4));
    c = b;
    b = _mm_unpacklo_epi32(x + 1 < w ? load(prior + 4 * (x + 1)) : zero, a);
  }
}
#endif

}  // namespace

int view_png_fast_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                         ViewPicture *pic) {
  PngFile f;
  memset(&f, 0, sizeof f);
  if (!read_chunks(bytes, size, &f)) return 1;
  const uint32_t w = f.width, h = f.height;
  if ((long long)w * h > max_pixels || (long long)w * h > VIEW_MAX_PIXELS) return 1;
  const size_t stride = 1 + (size_t)w * f.channels, raw_size = stride * h;
  if (f.idat_bytes < 2) return 1;

  const size_t out_size = (size_t)w * h * 4;
#if defined(__SSE2__)
  const bool in_place = f.channels >= 3;
#else
  const bool in_place = false;
#endif
  // RGB and RGBA are inflated into the picture's own block (fewer fresh pages, each a kernel
  // fault), the inflated rows ending 4 bytes before its end (an RGB pixel is read as four).
  // The RGBA rows are written from its start, never more than a row and a pixel ahead of
  // the inflated bytes they come from (two rows at a time), and w * 4 bytes more than the
  // longer of the two keep the inflated bytes still to be read out of their way.
  const size_t block =
      in_place ? (out_size > raw_size ? out_size : raw_size) + (size_t)w * 4 + 8 : out_size;
  unsigned char *rgba = (unsigned char *)malloc(block);
  unsigned char *raw = in_place ? (rgba ? rgba + (block - 4 - raw_size) : nullptr)
                                : (unsigned char *)malloc(raw_size + 4);
  unsigned char *zeros = (unsigned char *)calloc((size_t)w * 4 + 4, 1);
  unsigned char *joined = nullptr;
  const unsigned char *stream = f.idat;
  if (f.idat_chunks > 1) {
    joined = (unsigned char *)malloc(f.idat_bytes);
    if (joined) {
      size_t at = 0;
      for (const unsigned char *c = f.idat - 8; at < f.idat_bytes;) {
        const uint32_t len = be32(c);
        memcpy(joined + at, c + 8, len);
        at += len;
        c += (size_t)len + 12;
      }
    }
    stream = joined;
  }
  // A zlib stream may declare a window under 32 KiB; zlib then refuses distances past it,
  // libdeflate does not. Where the window holds all the pixels the two agree.
  const int window_log = stream ? (stream[0] >> 4) + 8 : 15;
  if (window_log < 15 && raw_size > (size_t)1 << window_log) stream = nullptr;
  struct libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
  size_t used = 0;
  int result = 1;
  if (rgba && raw && zeros && stream && inflater &&
      libdeflate_zlib_decompress_ex(inflater, stream, f.idat_bytes, raw, raw_size, &used,
                                    nullptr) == LIBDEFLATE_SUCCESS &&
      used == f.idat_bytes) {
    result = 0;
    for (uint32_t y = 0; y < h && result == 0; ++y) {
      unsigned char *row = raw + stride * y;
      unsigned char *out = rgba + (size_t)w * 4 * y;
      const int filter = row[0];
      if (filter > 4) {
        result = 1;
        break;
      }
#if defined(__SSE2__)
      if (in_place) {
        const unsigned char *prior = y ? out - (size_t)w * 4 : zeros;
        if ((filter == 3 || filter == 4) && y + 1 < h && row[stride] == filter) {
          unfilter_rgb_pair(filter, row + 1, row + stride + 1, prior, out, out + (size_t)w * 4, w,
                            f.channels);
          if (f.has_key)
            for (uint32_t x = 0; x < 2 * w; ++x)
              if (memcmp(out + 4 * x, f.key, 3) == 0) out[4 * x + 3] = 0;
          ++y;
          continue;
        }
        unfilter_rgb_row(filter, row + 1, prior, out, w, f.channels);
      } else
#endif
      {
        unfilter_row(filter, row + 1, y ? row + 1 - stride : zeros, stride - 1, f.channels);
        if (!expand_row(&f, row + 1, out)) result = 1;
      }
      if (f.has_key && f.colour_type == CT_RGB)
        for (uint32_t x = 0; x < w; ++x)
          if (memcmp(out + 4 * x, f.key, 3) == 0) out[4 * x + 3] = 0;
    }
  }
  if (inflater) libdeflate_free_decompressor(inflater);
  free(joined);
  free(zeros);
  if (!in_place) free(raw);
  if (result != 0) {
    free(rgba);
    return 1;
  }
  pic->rgba = rgba;
  pic->width = (int)w;
  pic->height = (int)h;
  pic->frame_count = 1;
  pic->has_alpha = f.colour_type == CT_GREY_ALPHA || f.colour_type == CT_RGBA || f.has_trns;
  pic->delay_ms = nullptr;
  return 0;
}
