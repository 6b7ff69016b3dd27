// cellpng_font_builtin.cpp -- the cell font built into the library
#include <stdlib.h>
#include <string.h>

#include "cellpng/cellpng.h"

// The glyph rows come from the 8 x 8 console font at build time (cellpng_gen_font writes them),
// so a program that draws PNG pictures reads no font file where it is installed: a packaged
// recorder or viewer draws the same pixels on a system without the console fonts.
static const unsigned char builtin_rows[256 * 8] = {
#include "cellpng_font8x8.inc"
};

int cellpng_font_builtin(CellFont *font) {
  memset(font, 0, sizeof *font);
  font->glyphs = (unsigned char *)malloc(sizeof builtin_rows);
  if (!font->glyphs) return -1;
  memcpy(font->glyphs, builtin_rows, sizeof builtin_rows);
  font->width = 8;
  font->height = 8;
  font->glyph_count = 256;
  font->row_bytes = 1;
  for (int b = 0; b < 256; ++b) font->map[b] = (uint16_t)b;
  return 0;
}
