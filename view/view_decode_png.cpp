// view_decode_png.cpp -- PNG pictures: the common ones by view_png_fast_decode, the rest
// through libpng's whole-picture reader: every colour type and depth comes out as 8-bit RGBA,
// transparency (an alpha channel or a tRNS chunk) kept.
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "view/view_local.h"

int view_png_libpng_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                           ViewPicture *pic, const char **why) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) {
    *why = "a PNG that cannot be decoded";
    return -1;
  }
  if (image.width < 1 || image.height < 1 || (long long)image.width * image.height > max_pixels) {
    png_image_free(&image);
    *why = "too large a picture";
    return -1;
  }
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  unsigned char *rgba = (unsigned char *)malloc(PNG_IMAGE_SIZE(image));
  if (!rgba) {
    png_image_free(&image);
    *why = "out of memory";
    return -1;
  }
  // A file cut short or damaged inside its pixels fails here (the reader frees itself).
  if (!png_image_finish_read(&image, nullptr, rgba, 0, nullptr)) {
    free(rgba);
    *why = "a PNG that cannot be decoded";
    return -1;
  }
  pic->rgba = rgba;
  pic->width = (int)image.width;
  pic->height = (int)image.height;
  pic->frame_count = 1;
  pic->has_alpha = alpha;
  return 0;
}

int view_png_decode(const unsigned char *bytes, size_t size, long long max_pixels, ViewPicture *pic,
                    const char **why) {
  if (view_png_fast_decode(bytes, size, max_pixels, pic) == 0) return 0;
  return view_png_libpng_decode(bytes, size, max_pixels, pic, why);
}
