// view_picture.cpp -- pictures by their kind: JPEG, PNG and WebP through their own libraries
// (view_decode_*.cpp), GIF with its frames, BMP and the rest through stb_image; and what a
// decoder does not check before it allocates: that a JPEG or a BMP is whole (stb_image reads
// zeros past the end of the bytes and so makes a picture of any size from a few bytes), and
// how many frames a GIF can give (it allocates all of them, a whole screen each).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>
#include <webp/decode.h>

#include "view/view_local.h"

int view_jpeg_complete(const unsigned char *b, size_t n) {
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return 0;
  size_t i = 2;
  while (i + 1 < n) {
    if (b[i] != 0xFF) return 0;
    const unsigned char m = b[i + 1];
    if (m == 0xFF) {  // fill byte before a marker
      ++i;
      continue;
    }
    if (m == 0xD9) return 1;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
      i += 2;
      continue;
    }
    if (i + 3 >= n) return 0;
    const size_t len = (size_t)b[i + 2] << 8 | b[i + 3];
    if (len < 2 || i + 2 + len > n) return 0;
    i += 2 + len;
    if (m != 0xDA) continue;
    // Entropy-coded data after a scan's header: FF 00 is a data byte and FF D0..D7 a restart;
    // any other marker ends the scan. memchr finds the FF bytes (megabytes of data in a photo).
    for (;;) {
      const unsigned char *ff = (const unsigned char *)memchr(b + i, 0xFF, n - i);
      if (!ff) return 0;
      i = (size_t)(ff - b);
      if (i + 1 >= n) return 0;
      const unsigned char next = b[i + 1];
      if (next != 0 && (next < 0xD0 || next > 0xD7)) break;
      ++i;
    }
  }
  return 0;
}

static long long le(const unsigned char *b, int n) {
  long long v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | b[k];
  return v;
}

const char *view_bmp_fault(const unsigned char *b, size_t n) {
  static const char *const cut = "a BMP cut short (fewer rows than its header says)";
  if (n < 26) return cut;
  const long long offset = le(b + 10, 4), header = le(b + 14, 4);
  long long w, h, bpp, compression = 0;
  if (header == 12) {
    w = le(b + 18, 2);
    h = le(b + 20, 2);
    bpp = le(b + 24, 2);
  } else {
    if (n < 34) return cut;
    w = (int32_t)le(b + 18, 4);
    h = (int32_t)le(b + 22, 4);
    bpp = le(b + 28, 2);
    if (header >= 20) compression = le(b + 30, 4);
  }
  // Compressed rows (run lengths, JPEG, PNG) are not decoded; the decoder would take some
  // of these codes (those read as negative numbers) for plain rows.
  if (compression != 0 && compression != 3) return "a compressed BMP (not supported)";
  if (header < 12 || w < 1 || h == 0 || bpp < 1 || bpp > 32)
    return "a BMP whose header makes no sense";
  if (h < 0) h = -h;  // rows from the top
  const long long row = (w * bpp + 31) / 32 * 4;
  const long long start = offset > 14 + header ? offset : 14 + header;
  return h <= ((long long)n - start) / row ? nullptr : cut;  // start may be past the end
}

long long view_gif_frames_at_most(const unsigned char *b, size_t n) {
  if (n < 13) return 1;
  size_t i = 13;
  if (b[10] & 0x80) i += (size_t)3 << ((b[10] & 7) + 1);  // global colour table
  // Data sub-blocks from i: a length byte and that many bytes, to a length of 0. False when
  // the bytes end first.
  auto skip_blocks = [&]() {
    while (i < n) {
      const size_t len = b[i++];
      if (len == 0) return true;
      i += len;
    }
    return false;
  };
  long long frames = 0;
  while (i < n) {
    const unsigned char tag = b[i];
    if (tag == 0x3B) return frames;
    if (tag == 0x21) {
      i += 2;
      if (!skip_blocks()) return frames + 1;
    } else if (tag == 0x2C) {
      ++frames;
      if (i + 10 > n) return frames;
      const unsigned char flags = b[i + 9];
      i += 10;
      if (flags & 0x80) i += (size_t)3 << ((flags & 7) + 1);  // local colour table
      i += 1;                                                 // LZW minimum code size
      if (!skip_blocks()) return frames + 1;
    } else {
      return frames + 1;
    }
  }
  return frames + 1;
}

void view_picture_free(ViewPicture *pic) {
  free(pic->delay_ms);
  free(pic->rgba);  // every decoder's pixels come from malloc (stb_image's too)
  memset(pic, 0, sizeof *pic);
}

static bool is_jpeg(const unsigned char *b, size_t n) {
  return n >= 2 && b[0] == 0xFF && b[1] == 0xD8;
}

static bool is_png(const unsigned char *b, size_t n) {
  return n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0;
}

static bool is_webp(const unsigned char *b, size_t n) {
  return n >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0;
}

int view_picture_size(const unsigned char *bytes, size_t size, int *width, int *height) {
  int w = 0, h = 0, channels = 0;
  const bool known =
      is_webp(bytes, size)
          ? WebPGetInfo(bytes, size, &w, &h) != 0
          : size <= 0x7FFFFFFF && stbi_info_from_memory(bytes, (int)size, &w, &h, &channels) != 0;
  if (!known || w < 1 || h < 1) return -1;
  *width = w;
  *height = h;
  return 0;
}

void view_pixels_for_cells(int columns, int rows, int *width, int *height) {
  *width = columns * VIEW_CELL_PIXELS_X;
  *height = rows * VIEW_CELL_PIXELS_Y;
}

void view_pixels_for_mode(int columns, int rows, unsigned symbols, int own_width, int own_height,
                          int *width, int *height) {
  view_pixels_for_cells(columns, rows, width, height);
  // The half and the quarter are reduced inverse DCTs, whose pixels are not area means:
  // the ramp drawn from them measured less true than from the whole picture, so they keep
  // the block symbols' need.
  if (symbols == TM_SYMBOLS_RAMP && own_width / 8 >= columns * VIEW_RAMP_PIXELS_X &&
      own_height / 8 >= rows * VIEW_RAMP_PIXELS_Y) {
    *width = own_width / 8;
    *height = own_height / 8;
  }
}

int view_picture_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                        int min_width, int min_height, ViewPicture *pic, const char **why) {
  memset(pic, 0, sizeof *pic);
  if (size > 0x7FFFFFFF) {
    *why = "too large a file";
    return -1;
  }
  if (max_pixels > VIEW_MAX_PIXELS) max_pixels = VIEW_MAX_PIXELS;
  if (is_jpeg(bytes, size) && !view_jpeg_complete(bytes, size)) {
    *why = "a JPEG cut short (no end marker after its scans)";
    return -1;
  }
  int done = 1;  // 1: left to stb_image
  if (is_jpeg(bytes, size))
    done = view_jpeg_decode(bytes, size, max_pixels, min_width, min_height, pic, why);
  else if (is_png(bytes, size))
    done = view_png_decode(bytes, size, max_pixels, pic, why);
  else if (is_webp(bytes, size))
    done = view_webp_decode(bytes, size, max_pixels, pic, why);
  if (done != 1) {
    if (done != 0) memset(pic, 0, sizeof *pic);
    return done;
  }
  const int len = (int)size;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, len, &w, &h, &channels)) {
    *why = "not a PNG, JPEG, WebP, GIF or BMP picture";
    return -1;
  }
  if (w < 1 || h < 1 || (long long)w * h > max_pixels) {
    *why = "too large a picture";
    return -1;
  }
  if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M' && (*why = view_bmp_fault(bytes, size)))
    return -1;
  const bool gif = size >= 6 && memcmp(bytes, "GIF", 3) == 0;
  if (gif) {
    // The frame count also keeps the decoder's int sizes (all frames, 4 bytes a pixel) from
    // overflowing: at most 2^28 pixels is 2^30 bytes.
    if (view_gif_frames_at_most(bytes, size) > max_pixels / ((long long)w * h)) {
      *why = "too large a picture (its frames together)";
      return -1;
    }
    int *delays = nullptr, frames = 0, comp = 0;
    unsigned char *px = stbi_load_gif_from_memory(bytes, len, &delays, &w, &h, &frames, &comp, 4);
    if (!px || frames < 1) {
      // Without a picture the decoder has freed the delays it allocated (without clearing
      // the pointer) or allocated none, so they are not freed here.
      if (px) {
        stbi_image_free(px);
        free(delays);
      }
      *why = "a GIF that cannot be decoded";
      return -1;
    }
    pic->rgba = px;
    pic->frame_count = frames;
    pic->delay_ms = (int *)malloc(sizeof(int) * (size_t)frames);
    if (!pic->delay_ms) {
      free(delays);
      view_picture_free(pic);
      *why = "out of memory";
      return -1;
    }
    // Delays below 20 ms are shown as 100 ms, as browsers show them.
    for (int k = 0; k < frames; ++k) pic->delay_ms[k] = delays && delays[k] >= 20 ? delays[k] : 100;
    free(delays);
    pic->has_alpha = 1;
  } else {
    int comp = 0;
    pic->rgba = stbi_load_from_memory(bytes, len, &w, &h, &comp, 4);
    if (!pic->rgba) {
      *why = "a picture that cannot be decoded";
      return -1;
    }
    pic->frame_count = 1;
    pic->has_alpha = comp == 2 || comp == 4;
  }
  pic->width = w;
  pic->height = h;
  return 0;
}
