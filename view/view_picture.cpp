// view_picture.cpp -- pictures decoded by stb_image (PNG, JPEG, GIF with its frames, BMP), and
// the check that a JPEG is whole, which the decoder does not make.
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>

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
    // any other marker ends the scan.
    while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7)))
      ++i;
    if (i + 1 >= n) return 0;
  }
  return 0;
}

void view_picture_free(ViewPicture *pic) {
  free(pic->delay_ms);
  if (pic->rgba) stbi_image_free(pic->rgba);
  memset(pic, 0, sizeof *pic);
}

int view_picture_decode(const unsigned char *bytes, size_t size, ViewPicture *pic,
                        const char **why) {
  memset(pic, 0, sizeof *pic);
  if (size > 0x7FFFFFFF) {
    *why = "too large a file";
    return -1;
  }
  const int len = (int)size;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, len, &w, &h, &channels)) {
    *why = "not a PNG, JPEG, GIF or BMP picture";
    return -1;
  }
  if (w < 1 || h < 1 || (long long)w * h > VIEW_MAX_PIXELS) {
    *why = "too large a picture";
    return -1;
  }
  const bool jpeg = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
  if (jpeg && !view_jpeg_complete(bytes, size)) {
    *why = "a JPEG cut short (no end marker after its scans)";
    return -1;
  }
  const bool gif = size >= 6 && memcmp(bytes, "GIF", 3) == 0;
  if (gif) {
    int *delays = nullptr, frames = 0, comp = 0;
    unsigned char *px = stbi_load_gif_from_memory(bytes, len, &delays, &w, &h, &frames, &comp, 4);
    if (!px || frames < 1) {
      if (px) stbi_image_free(px);
      free(delays);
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
    for (int k = 0; k < frames; ++k)
      pic->delay_ms[k] = delays && delays[k] >= 20 ? delays[k] : 100;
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
