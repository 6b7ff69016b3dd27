// view_local.h -- what the picture viewer's files share: decoded pictures and their frames.
#pragma once

#include <stddef.h>

// A decoded picture: frame_count frames of width x height pixels, 4 bytes each (R, G, B, A),
// rows top to bottom, frames one after another; delay_ms[k] is how long frame k stays.
struct ViewPicture {
  int width, height;
  int frame_count;
  int has_alpha;        // the file had an alpha channel (or GIF transparency)
  unsigned char *rgba;  // frame_count * width * height * 4 bytes
  int *delay_ms;        // frame_count entries (null for a still picture)
};

// Pictures of more pixels than this, all frames together, are refused before they are
// decoded (1 GiB of RGBA).
enum { VIEW_MAX_PIXELS = 1 << 28 };

// Decodes a PNG, JPEG, GIF (every frame) or BMP held in memory. Returns 0, or -1 with a short
// reason in *why (a static string) when the bytes are not a whole picture of those kinds: not
// one of them, cut short (a JPEG without its end marker, a BMP without all its rows), more
// than max_pixels pixels in all its frames (at most VIEW_MAX_PIXELS), or not decodable. The
// picture is empty (all 0) on failure. Free with view_picture_free.
int view_picture_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                        ViewPicture *pic, const char **why);

void view_picture_free(ViewPicture *pic);

// 1 when a JPEG's marker segments run from its start marker through its scans to an end
// marker; 0 when the file stops short of that or its segments do not fit together.
int view_jpeg_complete(const unsigned char *bytes, size_t size);

// Null when a BMP is uncompressed and holds every row of pixels that its header promises;
// otherwise a short reason (a static string): cut short, compressed, or a header that makes
// no sense.
const char *view_bmp_fault(const unsigned char *bytes, size_t size);

// How many frames a GIF can give at most: its image descriptors up to the trailer, counting
// one more where its blocks stop making sense (the decoder may still take a frame there).
long long view_gif_frames_at_most(const unsigned char *bytes, size_t size);
