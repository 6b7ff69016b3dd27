// cellpng_gen_font.cpp -- writes the built-in cell font's rows as C source: the 8 x 8 console
// font's glyph for every character byte, looked up as cellpng_font_load looks it up
#include <stdio.h>

#include <string>

#include "cellpng/cellpng.h"

// Usage: cellpng_gen_font <psf font of 8 x 8> <output file>
// The output is 256 x 8 comma-separated row bytes (leftmost pixel in the top bit) in character
// order, for an array's initialiser. Exits 1 with a message when the font cannot be read or is
// not 8 x 8, or the file cannot be written (nothing is left behind).
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: cellpng_gen_font FONT.psf[.gz] OUTPUT\n");
    return 1;
  }
  CellFont font;
  if (cellpng_font_load(argv[1], &font) != 0) {
    fprintf(stderr, "cellpng_gen_font: cannot read the font %s\n", argv[1]);
    return 1;
  }
  if (font.width != 8 || font.height != 8 || font.row_bytes != 1) {
    fprintf(stderr, "cellpng_gen_font: %s is %d x %d, not 8 x 8\n", argv[1], font.width,
            font.height);
    cellpng_font_free(&font);
    return 1;
  }
  // Written beside the output and renamed into place, so that a build stopped half-way leaves
  // no half file that looks up to date.
  const std::string temp = std::string(argv[2]) + ".tmp";
  FILE *f = fopen(temp.c_str(), "wb");
  bool ok = f != nullptr;
  for (int ch = 0; ok && ch < 256; ++ch) {
    const unsigned char *rows = font.glyphs + (size_t)font.map[ch] * 8;
    ok = fprintf(f, "/* %3d */ %3d, %3d, %3d, %3d, %3d, %3d, %3d, %3d,\n", ch, rows[0], rows[1],
                 rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]) > 0;
  }
  cellpng_font_free(&font);
  if (f && fclose(f) != 0) ok = false;
  if (ok && rename(temp.c_str(), argv[2]) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "cellpng_gen_font: cannot write %s\n", argv[2]);
    remove(temp.c_str());
    return 1;
  }
  return 0;
}
