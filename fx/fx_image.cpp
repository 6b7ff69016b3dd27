// fx_image.cpp -- raw pictures: loading, freeing, opaque and alpha-blended blits.
#include <stdio.h>
#include <stdlib.h>

#include "fx/fx.h"

static const char MSG_NOT_FOUND[] = "EEEEEEEEEEEK!!!     file not found!!";
static const char MSG_NO_MEMORY[] = "EEEEEEEEEEEK!!!     not nuff mem!!";

static void say(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

int img_load_raw(const char *path, Image *image, int32_t width, int32_t height) {
  FILE *file = fopen(path, "rb");
  if (!file) say(MSG_NOT_FOUND);

  // The blits index pixels with a signed 32-bit count, so a picture must fit that; a larger
  // one is treated like a block that cannot be had.
  int64_t count = (int64_t)width * (int64_t)height;
  if (width < 1 || height < 1 || count > INT32_MAX) {
    if (width >= 1 && height >= 1) say(MSG_NO_MEMORY);
    if (file) fclose(file);
    *image = Image{0, 0, nullptr};
    return 0;
  }

  // Zero-filled, so a missing or short file never leaves uninitialised pixels behind.
  Pixel *pixels = (Pixel *)calloc((size_t)count, sizeof(Pixel));
  if (!pixels) {
    say(MSG_NO_MEMORY);
    if (file) fclose(file);
    *image = Image{0, 0, nullptr};
    return 0;
  }
  image->width = width;
  image->height = height;
  image->pixels = pixels;
  if (!file) return 0;

  size_t bytes = (size_t)count * sizeof(Pixel);
  size_t got = fread(pixels, 1, bytes, file);
  fclose(file);
  return got == bytes ? 1 : 0;
}

void img_free(Image *image) {
  free(image->pixels);
  image->pixels = nullptr;
  image->height = 0;
  image->width = 0;
}

// The visible part of an image placed at (x, y): source columns i0..i1-1 and rows j0..j1-1.
// Clipping per row span gives exactly the pixels that a per-pixel test would let through.
struct BlitSpan {
  int i0, i1, j0, j1;
};

static bool blit_span(const Image *image, int32_t x, int32_t y, BlitSpan *span) {
  if (!image || !image->pixels || image->width < 1 || image->height < 1) return false;
  int64_t w = image->width, h = image->height;
  int64_t i0 = x < 0 ? -(int64_t)x : 0;
  int64_t i1 = (int64_t)FB_WIDTH - x < w ? (int64_t)FB_WIDTH - x : w;
  int64_t j0 = y < 0 ? -(int64_t)y : 0;
  int64_t j1 = (int64_t)FB_HEIGHT - y < h ? (int64_t)FB_HEIGHT - y : h;
  if (i0 >= i1 || j0 >= j1) return false;
  *span = BlitSpan{(int)i0, (int)i1, (int)j0, (int)j1};
  return true;
}

void img_blit(const Image *image, int32_t x, int32_t y, Pixel *dst) {
  BlitSpan s;
  if (!blit_span(image, x, y, &s)) return;
  for (int j = s.j0; j < s.j1; ++j) {
    const Pixel *src = image->pixels + (size_t)j * (size_t)image->width;
    Pixel *out = dst + (y + j) * FB_WIDTH;
    for (int i = s.i0; i < s.i1; ++i) out[x + i] = src[i];
  }
}

static inline unsigned char blend(unsigned s, unsigned d, unsigned a) {
  // Both weights sum to 255, so the total stays within 16 bits.
  return (unsigned char)((uint16_t)(s * a + d * (255u - a)) >> 8);
}

void img_blit_alpha(const Image *image, int32_t x, int32_t y, Pixel *dst) {
  BlitSpan s;
  if (!blit_span(image, x, y, &s)) return;
  for (int j = s.j0; j < s.j1; ++j) {
    const Pixel *src = image->pixels + (size_t)j * (size_t)image->width;
    Pixel *out = dst + (y + j) * FB_WIDTH;
    for (int i = s.i0; i < s.i1; ++i) {
      unsigned a = src[i].a;
      Pixel *d = &out[x + i];
      d->r = blend(src[i].r, d->r, a);
      d->g = blend(src[i].g, d->g, a);
      d->b = blend(src[i].b, d->b, a);
    }
  }
}
