// fuzz_surface_convert.cpp -- surface descriptors made from any values, and the cell
// conversion of such a surface over any rectangle with any options. The pixels given are
// exactly what the descriptor says the surface holds (rows may run backwards or overlap).
// Input: bits per pixel, width, height (signed bytes), pitch (signed 16 bits / 16), four masks,
// the rectangle's corners (signed bytes), the three option codes, then the pixels.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tests/fuzz/fuzz_local.h"
#include "textmode/textmode.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (tm_init() != 0) abort();
  return 0;
}

static const int OPTIONS[] = {TM_COLOURS_DEFAULT, TM_COLOURS_INK,     TM_COLOURS_PAIR,
                              TM_SAMPLE_DEFAULT,  TM_SAMPLE_CENTRE,   TM_SAMPLE_AREA,
                              TM_DITHER_DEFAULT,  TM_DITHER_NONE,     TM_DITHER_ORDERED2,
                              TM_DITHER_ORDERED4, TM_DITHER_ORDERED8, TM_DITHER_RANDOM};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = {data, size, 0};
  const unsigned bpp = fuzz_u8(&in);
  const int width = (int8_t)fuzz_u8(&in), height = (int8_t)fuzz_u8(&in);
  const int pitch = (int16_t)fuzz_u16(&in) / 16;  // up to 2047 bytes a row, either way
  uint32_t mask[4];
  for (uint32_t &m : mask) m = fuzz_u32(&in);
  int corner[4];
  for (int &c : corner) c = (int8_t)fuzz_u8(&in);
  for (int i = 0; i < 3; ++i) {
    // Mostly one of the known codes, sometimes any byte.
    const uint8_t o = fuzz_u8(&in);
    tm_option(o < 240 ? OPTIONS[o % (sizeof OPTIONS / sizeof OPTIONS[0])] : o);
  }
  SurfaceDesc *desc =
      tm_surface_create(bpp, width, height, pitch, mask[0], mask[1], mask[2], mask[3]);
  if (desc == nullptr) return 0;
  FUZZ_CHECK(width > 0 && height > 0 && pitch != 0 && bpp >= 8 && bpp <= 32);
  FUZZ_CHECK(desc->width == width && desc->height == height && desc->pitch == pitch);

  // Row y starts at y * pitch from the top row's first byte; a row holds width pixels.
  const size_t pixel_bytes = bpp / 8;
  const size_t row_bytes = (size_t)width * pixel_bytes;
  const size_t span = (size_t)abs(pitch) * (size_t)(height - 1);
  std::vector<uint8_t> block(span + row_bytes);
  size_t n = 0;
  const uint8_t *rest = fuzz_rest(&in, &n);
  for (size_t i = 0; i < block.size(); ++i) block[i] = n ? rest[i % n] : (uint8_t)i;
  const uint8_t *top = block.data() + (pitch < 0 ? span : 0);
  tm_convert(corner[0], corner[1], corner[2], corner[3], desc, top);
  tm_surface_free(desc);
  return 0;
}
