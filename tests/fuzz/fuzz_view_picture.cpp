// fuzz_view_picture.cpp -- the viewer's picture decoding (libjpeg-turbo, libpng, libwebp,
// stb_image and the checks before them) on any bytes, each JPEG also scaled down, and every
// picture it accepts converted into a canvas and exported as text. Each whole JPEG is also
// decoded by the threaded decoder (whatever its size), which must give what libjpeg-turbo
// alone gives: at 1/8 the same pixels or the same refusal, at 1/4 the same size or refusal.
#include <stdlib.h>
#include <string.h>

#include "tests/fuzz/fuzz_local.h"
#include "textmode/textmode.h"
#include "view/view_local.h"

// The eighth through the threaded decoder on 1 to 7 threads (from the input's size) against
// libjpeg-turbo's.
static void check_threaded_eighth(const uint8_t *data, size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8 || !view_jpeg_complete(data, size)) return;
  ViewPicture a = {}, b = {};
  const char *why_a = nullptr, *why_b = nullptr;
  const int ra = view_jpeg_decode_threads(data, size, 1 << 22, 1, 1, 1, 1LL << 40, &a, &why_a);
  const int rb =
      view_jpeg_decode_threads(data, size, 1 << 22, 1, 1, 1 + (int)(size % 7), 0, &b, &why_b);
  FUZZ_CHECK(ra == rb);
  if (ra == 0) {
    FUZZ_CHECK(a.width == b.width && a.height == b.height);
    FUZZ_CHECK(memcmp(a.rgba, b.rgba, (size_t)a.width * a.height * 4) == 0);
  } else if (ra < 0) {
    FUZZ_CHECK(why_a && why_b && strcmp(why_a, why_b) == 0);
  }
  if (ra == 0) view_picture_free(&a);
  if (rb == 0) view_picture_free(&b);
  // At the scale the input's last byte asks for (1/4 from the threaded decoder is its own
  // means, so only the outcome and the size are libjpeg-turbo's).
  const int least = data[size - 1];
  const int rc =
      view_jpeg_decode_threads(data, size, 1 << 22, least, least / 2, 1, 1LL << 40, &a, &why_a);
  const int rd = view_jpeg_decode_threads(data, size, 1 << 22, least, least / 2,
                                          1 + (int)(size % 5), 0, &b, &why_b);
  FUZZ_CHECK(rc == rd);
  if (rc == 0) FUZZ_CHECK(a.width == b.width && a.height == b.height);
  if (rc == 0) view_picture_free(&a);
  if (rd == 0) view_picture_free(&b);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check_threaded_eighth(data, size);
  ViewPicture pic;
  const char *why = nullptr;
  // Pictures are kept to 4 Mi pixels, all frames together, so that each input decodes and
  // converts in milliseconds: the bound is the same code whatever its value.
  // The least size asked for is taken from the input's last byte: any of the scales.
  const int least = size > 0 ? data[size - 1] : 0;
  if (view_picture_decode(data, size, 1 << 22, least, least / 2, &pic, &why) != 0) {
    FUZZ_CHECK(why != nullptr && pic.rgba == nullptr && pic.frame_count == 0);
    return 0;
  }
  FUZZ_CHECK(pic.width >= 1 && pic.height >= 1 && pic.frame_count >= 1 && pic.rgba != nullptr);
  FUZZ_CHECK((long long)pic.width * pic.height * pic.frame_count <= 1 << 22);
  for (int k = 0; pic.delay_ms && k < pic.frame_count; ++k) FUZZ_CHECK(pic.delay_ms[k] >= 20);
  TmCanvas *cv = tm_canvas_create(17, 9);
  SurfaceDesc *d = tm_surface_create(32, pic.width, pic.height, pic.width * 4, 0xFF, 0xFF00,
                                     0xFF0000, pic.has_alpha ? 0xFF000000u : 0u);
  FUZZ_CHECK(cv && d);
  tm_canvas_convert(cv, 0, 0, 16, 8, d, pic.rgba);
  const size_t n = tm_canvas_export(cv, TM_EXPORT_TEXT, nullptr, 0);
  FUZZ_CHECK(n == 18 * 9);  // ASCII density characters and spaces, a line feed a row
  tm_surface_free(d);
  tm_canvas_free(cv);
  view_picture_free(&pic);
  return 0;
}
