// gen_cellfont.cpp -- writes the cell font of the browser's console: the built-in cell font of
// the PNG pictures (the 8 x 8 console font's glyph for every character byte), as a file
#include <stdio.h>

#include "cellpng/cellpng.h"

// Usage: gen_cellfont <output file>
// The output holds 256 glyphs of 8 rows, one byte per row (leftmost pixel in the top bit), in
// character order: 2,048 bytes. Exits 1 with a message when the file cannot be written
// (nothing is left behind).
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gen_cellfont OUTPUT\n");
    return 1;
  }
  CellFont font;
  if (cellpng_font_builtin(&font) != 0) {
    fprintf(stderr, "gen_cellfont: out of memory\n");
    return 1;
  }
  const size_t size = (size_t)font.glyph_count * font.height * font.row_bytes;
  FILE *f = fopen(argv[1], "wb");
  bool ok = f && fwrite(font.glyphs, 1, size, f) == size;
  cellpng_font_free(&font);
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "gen_cellfont: cannot write %s\n", argv[1]);
    remove(argv[1]);
    return 1;
  }
  return 0;
}
