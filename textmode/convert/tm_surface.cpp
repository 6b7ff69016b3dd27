// tm_surface.cpp -- surface descriptors and the sampling of one pixel into 12-bit sums.
#include <stdlib.h>

#include "textmode/internal/tm_local.h"

void tm_mask_shift_scale(uint32_t mask, int *shift, int *scale) {
  if (mask == 0) {
    *shift = 0;
    *scale = 0;
    return;
  }
  int s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  int n = 0;
  while (s + n < 32 && ((mask >> (s + n)) & 1u) != 0) ++n;
  *shift = s;
  *scale = 12 - n;
}

// A mask the sampler can scale to 12 bits: zero, or one run of 1..12 one bits. Wider runs
// would need a negative scale and bits above the run would pass unscaled.
static bool mask_usable(uint32_t mask) {
  if (mask == 0) return true;
  int shift, scale;
  tm_mask_shift_scale(mask, &shift, &scale);
  if (scale < 0) return false;
  uint32_t run = ((1u << (12 - scale)) - 1u) << shift;
  return run == mask;
}

SurfaceDesc *tm_surface_create(unsigned int bits_per_pixel, int width, int height, int pitch,
                               uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                               uint32_t alpha_mask) {
  if (width <= 0 || height <= 0 || pitch == 0) return nullptr;
  if (bits_per_pixel < 8 || bits_per_pixel > 32) return nullptr;
  const uint32_t masks[4] = {red_mask, green_mask, blue_mask, alpha_mask};
  // The masks of an 8-bit surface are never applied, so only others must be usable.
  if (bits_per_pixel != 8) {
    for (int c = 0; c < 4; ++c)
      if (!mask_usable(masks[c])) return nullptr;
  }

  SurfaceDesc *desc = (SurfaceDesc *)calloc(1, sizeof(SurfaceDesc));
  if (!desc) return nullptr;

  desc->bits_per_pixel = bits_per_pixel;
  desc->width = width;
  desc->height = height;
  desc->pitch = pitch;
  desc->paletted = 0;
  desc->has_alpha = alpha_mask != 0 ? 1 : 0;
  for (int c = 0; c < 4; ++c) {
    desc->mask[c] = masks[c];
    tm_mask_shift_scale(masks[c], &desc->shift[c], &desc->scale[c]);
  }
  if (bits_per_pixel == 8) {
    desc->paletted = 1;
    desc->has_alpha = 0;
    for (int n = 0; n < 256; ++n) {
      int grey = n * 4095 / 256;
      desc->palette[0][n] = grey;
      desc->palette[1][n] = grey;
      desc->palette[2][n] = grey;
    }
  }
  return desc;
}

void tm_surface_free(SurfaceDesc *desc) { free(desc); }

void tm_sample_pixel(const SurfaceDesc *desc, const unsigned char *pixels, int x, int y,
                     uint32_t *red, uint32_t *green, uint32_t *blue, uint32_t *alpha) {
  TmSampler s = tm_sampler(desc);
  uint32_t sums[4] = {*red, *green, *blue, *alpha};
  tm_sampler_add(s, pixels, x, y, sums);
  *red = sums[0];
  *green = sums[1];
  *blue = sums[2];
  *alpha = sums[3];
}
