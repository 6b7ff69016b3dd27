// gen_cellfont.cpp -- writes the cell font of the browser's console: the 8 x 8 console font's
// glyph for every character byte, looked up as the PNG frames look it up
#include <stdio.h>
#include <string.h>

#include "cellpng/cellpng.h"

// Usage: gen_cellfont <psf font of 8 x 8> <output file>
// The output holds 256 glyphs of 8 rows, one byte per row (leftmost pixel in the top bit), in
// character order: 2,048 bytes. Exits 1 with a message when the font is not 8 x 8 or the file
// cannot be written (nothing is left behind).
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gen_cellfont FONT.psf[.gz] OUTPUT\n");
    return 1;
  }
  CellFont font;
  if (cellpng_font_load(argv[1], &font) != 0) {
    fprintf(stderr, "gen_cellfont: cannot read the font %s\n", argv[1]);
    return 1;
  }
  if (font.width != 8 || font.height != 8 || font.row_bytes != 1) {
    fprintf(stderr, "gen_cellfont: %s is %d x %d, not 8 x 8\n", argv[1], font.width, font.height);
    cellpng_font_free(&font);
    return 1;
  }
  unsigned char rows[256 * 8];
  for (int ch = 0; ch < 256; ++ch) memcpy(rows + ch * 8, font.glyphs + (size_t)font.map[ch] * 8, 8);
  cellpng_font_free(&font);

  FILE *f = fopen(argv[2], "wb");
  bool ok = f && fwrite(rows, 1, sizeof rows, f) == sizeof rows;
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "gen_cellfont: cannot write %s\n", argv[2]);
    remove(argv[2]);
    return 1;
  }
  return 0;
}
