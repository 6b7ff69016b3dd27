// fuzz_psf_font.cpp -- the PSF font loader on any file (plain or gzip), and every character
// of a font it accepts drawn into a picture: each byte must map to a glyph of the font.
#include <string.h>

#include "cellpng/cellpng.h"
#include "tests/fuzz/fuzz_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_memory_file(data, size);
  if (path == nullptr) return 0;
  CellFont font;
  if (cellpng_font_load(path, &font) != 0) {
    FUZZ_CHECK(font.glyphs == nullptr && font.width == 0 && font.height == 0);
    return 0;
  }
  FUZZ_CHECK(font.width >= 1 && font.width <= 64 && font.height >= 1 && font.height <= 64);
  FUZZ_CHECK(font.glyph_count >= 1 && font.row_bytes == (font.width + 7) / 8);
  for (int b = 0; b < 256; ++b) FUZZ_CHECK(font.map[b] < font.glyph_count);
  unsigned char characters[256], attributes[256];
  for (int b = 0; b < 256; ++b) {
    characters[b] = (unsigned char)b;
    attributes[b] = (unsigned char)(b * 7);
  }
  RgbImage image = {0, 0, nullptr};
  FUZZ_CHECK(cellpng_render_cells(&font, 16, 16, characters, attributes, &image) == 0);
  FUZZ_CHECK(image.width == 16 * font.width && image.height == 16 * font.height);
  cellpng_image_free(&image);
  cellpng_font_free(&font);
  return 0;
}
