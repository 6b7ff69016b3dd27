// cellpng.h -- draws a grid of console cells (characters and attribute bytes) into an RGB
// image with a bitmap console font (the built-in 8 x 8 cell font or a PSF file), as a terminal
// would show it, and writes PNG files.
// Host-side helper for previews, offline frames and contact sheets; not part of the show.
//
// Link the library `cellpng` (it brings zlib and libpng). Nothing here keeps global state:
// every record is owned by its caller and released with the matching free function.
#pragma once

#include <stdint.h>

// An RGB picture: width x height pixels, 3 bytes per pixel (R, G, B), rows top to bottom,
// stride width * 3. An empty record has width = height = 0 and rgb null.
struct RgbImage {
  int width;
  int height;
  unsigned char *rgb;
};

// A bitmap console font: glyph_count glyphs of width x height pixels, one bit per pixel,
// each glyph row padded to row_bytes bytes (most significant bit = leftmost pixel), glyphs
// stored one after another. map[b] is the glyph shown for the 8-bit character b.
struct CellFont {
  int width;
  int height;
  int glyph_count;
  int row_bytes;
  unsigned char *glyphs;  // glyph_count * height * row_bytes bytes, owned by the record
  uint16_t map[256];      // glyph index per character byte
};

// The classic 16-colour console palette in console numbering (bit 0 blue, bit 1 green,
// bit 2 red, bit 3 intensity): [n][0..2] = R, G, B of colour n. 0 black, 1 navy (0,0,128),
// 2 green (0,128,0), 3 teal, 4 maroon (128,0,0), 5 purple, 6 olive, 7 silver (192,192,192),
// 8 grey (128,128,128), 9 blue (0,0,255), 10 lime, 11 cyan, 12 red (255,0,0), 13 magenta,
// 14 yellow, 15 white.
extern const unsigned char CELLPNG_PALETTE[16][3];

// Loads a PSF1 or PSF2 font, gzip-compressed or plain (read through zlib). Character bytes
// are mapped to glyphs through the font's Unicode table, the byte taken as the Latin-1 code
// point (so ASCII shows as ASCII); a byte without a mapping uses glyph index = byte when the
// font has that many glyphs, else the glyph of '?' (or glyph 0). Returns 0 on success and
// -1 when the file cannot be read or is not a PSF font; the record is then empty (all 0).
int cellpng_font_load(const char *path, CellFont *font);

// Fills font with the cell font built into the library: the 8 x 8 console font (Lat15-VGA8)
// taken at build time, 256 glyphs of 8 x 8 in character order (map[b] = b), looked up exactly
// as cellpng_font_load looks them up in that font, so its pictures are the same pixels. The
// programs need no font file where they run. Returns 0, or -1 (record empty) when memory
// cannot be had. Release it with cellpng_font_free.
int cellpng_font_builtin(CellFont *font);

// Releases the glyphs and zeroes the record. Harmless on an empty record.
void cellpng_font_free(CellFont *font);

// Makes image a zero-filled (black) width x height picture. Returns 0, or -1 (record
// empty) when width or height is not positive or memory cannot be had.
int cellpng_image_alloc(RgbImage *image, int width, int height);

// Releases the pixels and zeroes the record. Harmless on an empty record.
void cellpng_image_free(RgbImage *image);

// Draws columns x rows cells into out, which it allocates as (columns * font->width) x
// (rows * font->height) pixels (any earlier content of out is not released: pass an empty
// record). Cell (x, y) is characters[y * columns + x] with attribute attributes[y * columns
// + x]: foreground colour in bits 0-3, background in bits 4-7, colours from CELLPNG_PALETTE.
// Each glyph pixel that is set takes the foreground colour, every other pixel the
// background. Character 0 (a cell never plotted) and the space are drawn as blank
// background. Returns 0, or -1 (out empty) when columns or rows is not positive, a pointer
// is null, the font is empty, or memory cannot be had.
int cellpng_render_cells(const CellFont *font, int columns, int rows,
                         const unsigned char *characters, const unsigned char *attributes,
                         RgbImage *out);

// Draws columns x rows cells given as Unicode symbols with 24-bit colours (0xRRGGBB) into out,
// which it allocates as for cellpng_render_cells. The block elements (U+2580..U+259F: halves,
// eighths, quadrants, shades as even patterns of 1/4, 1/2 and 3/4 of the pixels), the sextants
// (U+1FB00..U+1FB3B) and the thin box lines and diagonals (U+2500, U+2502, U+250C, U+2510,
// U+2514, U+2518, U+253C, U+2571..U+2573) are drawn as shapes at the font's cell size, not
// from the font; code points up to 0xFF with the font's glyph for that Latin-1 byte (space and
// 0 blank); anything else as the font's '?'. Returns 0, or -1 (out empty) on the failures of
// cellpng_render_cells.
int cellpng_render_symbols(const CellFont *font, int columns, int rows, const uint32_t *symbols,
                           const uint32_t *fg, const uint32_t *bg, RgbImage *out);

// Makes out a copy of an R, G, B, A picture (4 bytes per pixel, stride width * 4) with its
// alpha composited over a checkerboard of 8 x 8 squares in two dark greys, so transparency
// is visible. Returns 0, or -1 (out empty) on bad arguments or lack of memory.
int cellpng_from_rgba(const unsigned char *rgba, int width, int height, RgbImage *out);

// Enlarges src by whole factors: each source pixel becomes a factor_x x factor_y block.
// Returns 0, or -1 (out empty) when a factor is below 1, src is empty or memory is short.
int cellpng_scale_up(const RgbImage *src, int factor_x, int factor_y, RgbImage *out);

// Writes image as an 8-bit RGB PNG file. Returns 0, or -1 when the image is empty or the
// file cannot be written (a partly written plain file is removed; a device or pipe is not;
// errno tells why the file could not be opened or written). Prints nothing.
int cellpng_write_png(const char *path, const RgbImage *image);

// Reads an 8-bit RGB or RGBA PNG (alpha dropped) into out. Returns 0, or -1 (out empty)
// when the file cannot be read or has another format. Meant for tests and tools.
int cellpng_read_png(const char *path, RgbImage *out);

// Tiles count images into one contact sheet: a grid of per_row tiles per row (the last
// row may be short), each tile the size of the largest image divided by shrink (rounded
// up), gap pixels of dark grey (32, 32, 32) between tiles and around the edge. Each image
// is reduced by averaging shrink x shrink blocks (partial blocks at the right and bottom
// edges average what they cover) and set at its tile's top-left corner; a null or empty
// entry leaves its tile dark grey. Allocates out. Returns 0, or -1 (out empty) when count
// or per_row or shrink is below 1, gap is negative, images is null, every entry is empty,
// or memory cannot be had.
int cellpng_contact_sheet(const RgbImage *const *images, int count, int per_row, int shrink,
                          int gap, RgbImage *out);

// Draws columns x rows cells as cellpng_render_cells does and writes them as a PNG file (as
// cellpng_write_png). With square set, each cell is stretched by a whole factor along its
// shorter side so that it is as near to square as whole factors get (an 8 x 16 font's cells
// become 16 x 16 pixels; an 8 x 8 font's stay). Returns 0, or -1 on the failures of those two
// functions (no file is left behind when it cannot be written whole).
int cellpng_write_cells(const char *path, const CellFont *font, int columns, int rows,
                        const unsigned char *characters, const unsigned char *attributes,
                        int square);
