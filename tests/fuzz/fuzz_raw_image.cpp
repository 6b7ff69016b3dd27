// fuzz_raw_image.cpp -- raw pictures: any file at any size through the loader, then both blits
// anywhere on the frame. Input: width, height (signed bytes), x, y (signed 16 bits), the file.
#include <stdlib.h>
#include <string.h>

#include "fx/fx.h"
#include "tests/fuzz/fuzz_local.h"

// The loader's messages would fill standard output, one per input; they are not what is tested.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = {data, size, 0};
  const int width = (int8_t)fuzz_u8(&in) * 8, height = (int8_t)fuzz_u8(&in);
  const int x = (int16_t)fuzz_u16(&in), y = (int16_t)fuzz_u16(&in);
  size_t n = 0;
  const uint8_t *file = fuzz_rest(&in, &n);
  const char *path = fuzz_memory_file(file, n);
  if (path == nullptr) return 0;

  Image img = {0, 0, nullptr};
  const int whole = img_load_raw(path, &img, width, height);

  if (width < 1 || height < 1) {
    FUZZ_CHECK(img.pixels == nullptr && img.width == 0 && img.height == 0);
    FUZZ_CHECK(whole == 0);
  } else {
    FUZZ_CHECK(img.pixels != nullptr && img.width == width && img.height == height);
    FUZZ_CHECK(whole == (n >= (size_t)width * height * 4));
    // What the file did not hold is black, never left over.
    const size_t have = n < (size_t)width * height * 4 ? n : (size_t)width * height * 4;
    FUZZ_CHECK(memcmp(img.pixels, file, have) == 0);
    for (size_t i = have; i < (size_t)width * height * 4; ++i)
      FUZZ_CHECK(((const uint8_t *)img.pixels)[i] == 0);
  }
  Pixel *frame = fx_frame_buffer();
  img_blit(&img, x, y, frame);
  img_blit_alpha(&img, x / 2, y / 2, frame);
  img_free(&img);
  FUZZ_CHECK(img.pixels == nullptr);
  return 0;
}
