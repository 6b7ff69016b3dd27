// view_decode_webp.cpp -- WebP pictures (lossy or lossless, with or without alpha) through
// libwebp. Animated WebP files are refused by name.
#include <stdlib.h>
#include <string.h>

#include <webp/decode.h>

#include "view/view_local.h"

// Reads the header first, so that animation and size are judged before any pixel memory is
// allocated, then decodes into one malloc'd buffer. pic receives that buffer only on success; on
// failure it is left untouched and *why says what went wrong.
int view_webp_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                     ViewPicture *pic, const char **why) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes, size, &f) != VP8_STATUS_OK) {
    *why = "a WebP that cannot be decoded";
    return -1;
  }
  if (f.has_animation) {
    *why = "an animated WebP (not supported)";
    return -1;
  }
  if (f.width < 1 || f.height < 1 || (long long)f.width * f.height > max_pixels) {
    *why = "too large a picture";
    return -1;
  }
  // RGBA rows without padding: 100 x 50 gives row 400 and all 20000.
  const size_t row = (size_t)f.width * 4, all = row * (size_t)f.height;
  unsigned char *rgba = (unsigned char *)malloc(all);
  if (!rgba) {
    *why = "out of memory";
    return -1;
  }
  // Pixel data can still be bad after a good header.
  if (!WebPDecodeRGBAInto(bytes, size, rgba, all, (int)row)) {
    free(rgba);
    *why = "a WebP that cannot be decoded";
    return -1;
  }
  pic->rgba = rgba;
  pic->width = f.width;
  pic->height = f.height;
  pic->frame_count = 1;
  pic->has_alpha = f.has_alpha != 0;
  return 0;
}
