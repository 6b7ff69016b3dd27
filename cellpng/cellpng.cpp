// cellpng.cpp -- console cells to RGB pictures with a PSF font, PNG reading and writing,
// contact sheets.
#include "cellpng/cellpng.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

// Turns grids of text cells into RGB pictures and moves pictures to and from PNG files. A font is
// loaded first; loading fills a map that gives every byte value a glyph inside the font, so the
// two renderers index glyph data without checking again. Pictures get their pixels from
// cellpng_image_alloc, three bytes each with no row padding, and whoever receives one releases it
// with cellpng_image_free. Scaling, contact sheets and PNG writing take such finished pictures as
// input. The cellpng_ calls that return int give 0 for success and -1 for failure.
const unsigned char CELLPNG_PALETTE[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},   {128, 0, 0}, {128, 0, 128},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},     {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255},
};

// ---- font --------------------------------------------------------------------------------

// Whole file through zlib (gzread passes plain files through unchanged).
static unsigned char *read_all(const char *path, size_t *size) {
  // The buffer starts at 64 KiB and doubles whenever it is full, since the unpacked length is not
  // known beforehand. A null result means the file could not be opened or unpacked, or memory ran
  // out; otherwise the caller frees the buffer.
  gzFile f = gzopen(path, "rb");
  if (!f) return nullptr;
  size_t cap = 1 << 16, len = 0;
  unsigned char *buf = (unsigned char *)malloc(cap);
  while (buf) {
    if (len == cap) {
      // The result goes into a second pointer because a failed realloc leaves the old block
      // allocated, and it still has to be freed.
      unsigned char *more = (unsigned char *)realloc(buf, cap * 2);
      if (!more) {
        free(buf);
        buf = nullptr;
        break;
      }
      buf = more;
      cap *= 2;
    }
    int got = gzread(f, buf + len, (unsigned)(cap - len));
    // A negative count is a read or decompression error. The part already read is thrown away, so
    // a damaged file is not taken for a shorter one.
    if (got < 0) {
      free(buf);
      buf = nullptr;
      break;
    }
    if (got == 0) break;
    len += (size_t)got;
  }
  gzclose(f);
  *size = len;
  return buf;
}

// Built from single bytes, so the result depends neither on the machine's byte order nor on the
// alignment of p.
static uint32_t le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Records code point cp -> glyph g for the Latin-1 range; the first mapping found wins.
static void map_code(CellFont *font, bool *seen, uint32_t cp, int g) {
  // Code points from 256 up are dropped because the map has one entry per byte value. The seen
  // flags are needed beside the map because glyph 0 is a valid target and cannot stand for "not
  // mapped".
  if (cp < 256 && !seen[cp]) {
    font->map[cp] = (uint16_t)g;
    seen[cp] = true;
  }
}

// Accepts PSF1 and PSF2, plain or gzipped. The header is reduced to one set of numbers, the glyph
// bitmaps are copied out, and the Unicode table, if there is one, fills the byte map. The font is
// zeroed first without freeing, so a font already loaded must go through cellpng_font_free before
// it is reused. On failure it owns nothing.
int cellpng_font_load(const char *path, CellFont *font) {
  memset(font, 0, sizeof *font);
  size_t size = 0;
  unsigned char *data = read_all(path, &size);
  if (!data) return -1;

  int width = 0, height = 0, count = 0, row_bytes = 0;
  size_t glyph_offset = 0, glyph_size = 0;
  bool unicode = false, psf2 = false;
  // PSF1 has a four-byte header: two magic bytes, a mode byte and the glyph height. Glyphs are 8
  // pixels wide, so a row is one byte and the glyph size equals the height. 256 glyphs of 16 rows
  // end at 4 + 256 * 16 = 4100.
  if (size >= 4 && data[0] == 0x36 && data[1] == 0x04) {
    width = 8;
    height = data[3];
    count = (data[2] & 1) ? 512 : 256;
    unicode = (data[2] & 6) != 0;
    row_bytes = 1;
    glyph_offset = 4;
    glyph_size = (size_t)height;
  } else if (size >= 32 && le32(data) == 0x864ab572u) {
    psf2 = true;
    // PSF2 states where its glyphs begin, so the header's length is taken from the file and not
    // assumed to be 32.
    glyph_offset = le32(data + 8);
    unicode = (le32(data + 12) & 1) != 0;
    // The header's numbers are checked as they stand, before any arithmetic: a width near
    // 2^31 would overflow the row length.
    const uint32_t count32 = le32(data + 16), height32 = le32(data + 24), width32 = le32(data + 28);
    glyph_size = le32(data + 20);
    if (width32 >= 1 && width32 <= 64 && height32 >= 1 && height32 <= 64 && count32 >= 1 &&
        count32 <= 65536) {
      count = (int)count32;
      height = (int)height32;
      width = (int)width32;
      // Rows are padded to whole bytes: a width of 9 takes (9 + 7) / 8 = 2 bytes.
      row_bytes = (width + 7) / 8;
      // A glyph size that disagrees with the dimensions would make the renderers step wrongly
      // through the data. Setting the height to 0 sends the file to the common rejection below.
      if (glyph_size != (size_t)height * (size_t)row_bytes) height = 0;
    }
  }
  size_t glyph_end = glyph_offset + (size_t)count * glyph_size;
  // One test catches an unknown magic number (height is still 0), dimensions out of range and a
  // file that ends before its last glyph. It has to precede the copy, which reads up to glyph_end.
  if (height < 1 || height > 64 || glyph_end > size) {
    free(data);
    return -1;
  }

  font->glyphs = (unsigned char *)malloc(glyph_end - glyph_offset);
  if (!font->glyphs) {
    free(data);
    return -1;
  }
  memcpy(font->glyphs, data + glyph_offset, glyph_end - glyph_offset);
  font->width = width;
  font->height = height;
  font->glyph_count = count;
  font->row_bytes = row_bytes;

  bool seen[256] = {};
  if (unicode) {
    size_t p = glyph_end;
    // The table follows the glyphs directly, with one entry per glyph in glyph order. If it ends
    // early, the remaining glyphs just add no mappings.
    for (int g = 0; g < count && p < size; g++) {
      bool in_sequence = false;  // code points after a sequence marker combine: skip them
      if (!psf2) {
        while (p + 1 < size) {
          // PSF1 entries are 16-bit little-endian values; 0xFFFF ends a glyph's list and 0xFFFE
          // starts a sequence.
          uint32_t v = (uint32_t)data[p] | (uint32_t)data[p + 1] << 8;
          p += 2;
          if (v == 0xFFFF) break;
          if (v == 0xFFFE)
            in_sequence = true;
          else if (!in_sequence)
            map_code(font, seen, v, g);
        }
      } else {
        while (p < size) {
          unsigned char c = data[p];
          // PSF2 entries are UTF-8. The bytes 0xFF and 0xFE never occur in UTF-8, which lets them
          // serve as end and sequence marks.
          if (c == 0xFF) {
            p++;
            break;
          }
          if (c == 0xFE) {
            in_sequence = true;
            p++;
            continue;
          }
          uint32_t cp = c;
          int extra = 0;
          if (c >= 0xF0)
            cp = c & 0x07, extra = 3;
          else if (c >= 0xE0)
            cp = c & 0x0F, extra = 2;
          else if (c >= 0xC0)
            cp = c & 0x1F, extra = 1;
          p++;
          // Each continuation byte adds six bits. For C3 A9 the lead byte leaves 3, and 3 << 6 |
          // 0x29 gives 0xE9, so byte 233 maps to this glyph. The size test stops a character cut
          // off by the end of the file.
          for (int k = 0; k < extra && p < size; k++, p++) cp = cp << 6 | (data[p] & 0x3F);
          if (!in_sequence) map_code(font, seen, cp, g);
        }
      }
    }
  }
  const int question = '?';
  // Bytes without a mapping use the glyph of their own number, or this fallback when the font is
  // too small. With 128 glyphs and no table, bytes 128 to 255 show glyph 63, the question mark;
  // with fewer than 64 glyphs they show glyph 0. Every map entry therefore stays below
  // glyph_count.
  int fallback = seen[question] ? font->map[question] : (question < count ? question : 0);
  for (int b = 0; b < 256; b++)
    if (!seen[b]) font->map[b] = (uint16_t)(b < count ? b : fallback);
  free(data);
  return 0;
}

void cellpng_font_free(CellFont *font) {
  // Clearing the struct leaves a null glyph pointer, which the renderers refuse and which a second
  // call can free without effect.
  free(font->glyphs);
  memset(font, 0, sizeof *font);
}

// ---- images ------------------------------------------------------------------------------

int cellpng_image_alloc(RgbImage *image, int width, int height) {
  // The old pointer is overwritten, not freed, so a picture in use must be released first.
  // Clearing before the checks means a failed call leaves an empty image that cellpng_image_free
  // accepts.
  image->width = image->height = 0;
  image->rgb = nullptr;
  // The size is multiplied as size_t because the product of two ints could overflow. The limit is
  // 2^31 pixels, and calloc makes the new picture black.
  if (width < 1 || height < 1 || (size_t)width * (size_t)height > ((size_t)1 << 31)) return -1;
  image->rgb = (unsigned char *)calloc((size_t)width * height, 3);
  if (!image->rgb) return -1;
  image->width = width;
  image->height = height;
  return 0;
}

void cellpng_image_free(RgbImage *image) {
  free(image->rgb);
  image->rgb = nullptr;
  image->width = image->height = 0;
}

int cellpng_render_cells(const CellFont *font, int columns, int rows,
                         const unsigned char *characters, const unsigned char *attributes,
                         RgbImage *out) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  // The output is emptied before this test, so the caller may free it whatever the result.
  if (!font || !font->glyphs || columns < 1 || rows < 1 || !characters || !attributes) return -1;
  const int fw = font->width, fh = font->height;
  if (cellpng_image_alloc(out, columns * fw, rows * fh) != 0) return -1;
  const size_t stride = (size_t)out->width * 3;
  for (int cy = 0; cy < rows; cy++) {
    for (int cx = 0; cx < columns; cx++) {
      const unsigned char ch = characters[cy * columns + cx];
      const unsigned char at = attributes[cy * columns + cx];
      // The low four bits of the attribute choose the ink and the high four the background.
      // Attribute 0x1F gives entry 15, white, on entry 1, dark blue.
      const unsigned char *fg = CELLPNG_PALETTE[at & 15];
      const unsigned char *bg = CELLPNG_PALETTE[at >> 4];
      // Codes 0 and space are painted as plain background, whatever the font has drawn in those
      // glyphs.
      const bool blank = ch == 0 || ch == ' ';
      const unsigned char *glyph = font->glyphs + (size_t)font->map[ch] * fh * font->row_bytes;
      for (int y = 0; y < fh; y++) {
        unsigned char *dst = out->rgb + (size_t)(cy * fh + y) * stride + (size_t)cx * fw * 3;
        const unsigned char *bits = glyph + (size_t)y * font->row_bytes;
        for (int x = 0; x < fw; x++, dst += 3) {
          // The leftmost pixel is the highest bit of a row's first byte: x = 9 tests mask 0x40 in
          // byte 1.
          const bool on = !blank && (bits[x >> 3] & (0x80 >> (x & 7)));
          const unsigned char *c = on ? fg : bg;
          dst[0] = c[0];
          dst[1] = c[1];
          dst[2] = c[2];
        }
      }
    }
  }
  return 0;
}

// Whether pixel (x, y) of a w x h cell is inked by a symbol drawn as a shape: 1 inked, 0 not,
// -1 for a symbol that is not one of the shapes.
static int symbol_shape(uint32_t cp, int x, int y, int w, int h) {
  // Shapes are computed from the cell's size, so blocks reach the cell edges and join their
  // neighbours in any font. In a cell 16 rows high, U+2581 inks rows with y * 8 >= 7 * 16, the
  // bottom two.
  if (cp >= 0x2580 && cp <= 0x259F) {
    if (cp == 0x2580) return y * 2 < h;
    if (cp >= 0x2581 && cp <= 0x2588) return y * 8 >= (int)(0x2588 - cp) * h;  // lower k/8
    if (cp >= 0x2589 && cp <= 0x258F) return x * 8 < (int)(0x2590 - cp) * w;   // left k/8
    if (cp == 0x2590) return x * 2 >= w;
    if (cp == 0x2591) return (x & 1) == 0 && (y & 1) == 0;
    if (cp == 0x2592) return ((x + y) & 1) == 0;
    if (cp == 0x2593) return !((x & 1) == 1 && (y & 1) == 1);
    if (cp == 0x2594) return y * 8 < h;
    if (cp == 0x2595) return x * 8 >= 7 * w;
    // Quadrants U+2596..U+259F: bits upper left 1, upper right 2, lower left 4, lower right 8.
    static const unsigned char QUADS[10] = {4,         8,         1, 1 | 4 | 8, 1 | 8,
                                            1 | 2 | 4, 1 | 2 | 8, 2, 2 | 4,     2 | 4 | 8};
    // The row picks bit 1 or 4, and the right half shifts it to 2 or 8. U+259A is table entry 4,
    // value 1 | 8, so the upper left and lower right quarters are inked.
    const int part = (y * 2 >= h ? 4 : 1) << (x * 2 >= w ? 1 : 0);
    return (QUADS[cp - 0x2596] & part) != 0;
  }
  if (cp >= 0x1FB00 && cp <= 0x1FB3B) {
    // Sextant patterns 1..62 without the two vertical halves, bit 2 k + c for row k, column c.
    int p = (int)(cp - 0x1FB00) + 1;
    // Patterns 21 and 42 are the left and right halves, which have code points elsewhere, so the
    // numbering skips them. The order of the two steps matters: U+1FB28 starts as 41, becomes 42
    // here, then 43 in the next step.
    if (p >= 21) ++p;
    if (p >= 42) ++p;
    const int k = y * 3 / h, c = x * 2 >= w ? 1 : 0;
    return p >> (2 * k + c) & 1;
  }
  // Lines are one pixel thick through this middle point, column 4 and row 8 in an 8 x 16 cell.
  // Each arm runs to the cell's edge so that it meets the line in the next cell.
  const int mx = w / 2, my = h / 2;
  switch (cp) {
    case 0x2500: return y == my;
    case 0x2502: return x == mx;
    case 0x250C: return (y == my && x >= mx) || (x == mx && y >= my);
    case 0x2510: return (y == my && x <= mx) || (x == mx && y >= my);
    case 0x2514: return (y == my && x >= mx) || (x == mx && y <= my);
    case 0x2518: return (y == my && x <= mx) || (x == mx && y <= my);
    case 0x253C: return y == my || x == mx;
    // The diagonals corner to corner, about one pixel thick.
    case 0x2571: return abs(x * h - (h - 1 - y) * w) < h;
    // In an 8 x 16 cell this comes down to |2x - y| < 2, so column 3 inks rows 5, 6 and 7.
    case 0x2572: return abs(x * h - y * w) < h;
    case 0x2573: return abs(x * h - (h - 1 - y) * w) < h || abs(x * h - y * w) < h;
    default: return -1;
  }
}

// Like cellpng_render_cells, but each cell has a code point and its own two colours, held as
// 0xRRGGBB with the top byte ignored. Symbols that symbol_shape knows are drawn by it; the others
// come from the font.
int cellpng_render_symbols(const CellFont *font, int columns, int rows, const uint32_t *symbols,
                           const uint32_t *fg, const uint32_t *bg, RgbImage *out) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  if (!font || !font->glyphs || columns < 1 || rows < 1 || !symbols || !fg || !bg) return -1;
  const int fw = font->width, fh = font->height;
  if (cellpng_image_alloc(out, columns * fw, rows * fh) != 0) return -1;
  const size_t stride = (size_t)out->width * 3;
  for (int cy = 0; cy < rows; cy++) {
    for (int cx = 0; cx < columns; cx++) {
      const size_t i = (size_t)cy * columns + cx;
      const uint32_t cp = symbols[i];
      const unsigned char f[3] = {(unsigned char)(fg[i] >> 16), (unsigned char)(fg[i] >> 8),
                                  (unsigned char)fg[i]};
      const unsigned char b[3] = {(unsigned char)(bg[i] >> 16), (unsigned char)(bg[i] >> 8),
                                  (unsigned char)bg[i]};
      // Whether a symbol is a shape depends on the code point alone, so asking about one pixel
      // settles it for the whole cell.
      const bool shape = symbol_shape(cp, 0, 0, fw, fh) >= 0;
      const bool blank = cp == 0 || cp == ' ';
      // The font map covers only 0 to 255; a higher code point that is not a shape is shown as a
      // question mark.
      const unsigned char byte = cp <= 0xFF ? (unsigned char)cp : (unsigned char)'?';
      const unsigned char *glyph = font->glyphs + (size_t)font->map[byte] * fh * font->row_bytes;
      for (int y = 0; y < fh; y++) {
        unsigned char *dst = out->rgb + (size_t)(cy * fh + y) * stride + (size_t)cx * fw * 3;
        const unsigned char *bits = glyph + (size_t)y * font->row_bytes;
        for (int x = 0; x < fw; x++, dst += 3) {
          const bool on = shape ? symbol_shape(cp, x, y, fw, fh) == 1
                                : !blank && (bits[x >> 3] & (0x80 >> (x & 7)));
          const unsigned char *c = on ? f : b;
          dst[0] = c[0];
          dst[1] = c[1];
          dst[2] = c[2];
        }
      }
    }
  }
  return 0;
}

int cellpng_from_rgba(const unsigned char *rgba, int width, int height, RgbImage *out) {
  if (!rgba || cellpng_image_alloc(out, width, height) != 0) return -1;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const unsigned char *s = rgba + ((size_t)y * width + x) * 4;
      unsigned char *d = out->rgb + ((size_t)y * width + x) * 3;
      // Transparent parts show a checkerboard of 8 x 8 pixel squares in two dark greys. Pixel (8,
      // 0) falls in a square of 56, pixel (0, 0) in one of 40.
      const int checker = (((x >> 3) ^ (y >> 3)) & 1) ? 56 : 40;
      const int a = s[3];
      // Adding 127 rounds to the nearest value. Alpha 255 gives the source colour exactly and
      // alpha 0 the checkerboard; 200 at alpha 128 over 40 gives (25600 + 5080 + 127) / 255 = 120.
      for (int c = 0; c < 3; c++)
        d[c] = (unsigned char)((s[c] * a + checker * (255 - a) + 127) / 255);
    }
  }
  return 0;
}

int cellpng_scale_up(const RgbImage *src, int factor_x, int factor_y, RgbImage *out) {
  // The output is cleared before the source is read, so out must not be the same image as src.
  out->width = out->height = 0;
  out->rgb = nullptr;
  if (!src || !src->rgb || factor_x < 1 || factor_y < 1) return -1;
  if (cellpng_image_alloc(out, src->width * factor_x, src->height * factor_y) != 0) return -1;
  for (int y = 0; y < out->height; y++) {
    const unsigned char *srow = src->rgb + (size_t)(y / factor_y) * src->width * 3;
    unsigned char *d = out->rgb + (size_t)y * out->width * 3;
    for (int x = 0; x < out->width; x++, d += 3) memcpy(d, srow + (size_t)(x / factor_x) * 3, 3);
  }
  return 0;
}

// ---- PNG ---------------------------------------------------------------------------------

// Closes a file whose writing failed and removes what was written, but only from a plain
// file: a device or pipe named as the output (/dev/full, say) is left where it is.
static void discard_output(FILE *f, const char *path) {
  // The file type is asked through the open descriptor, so this has to happen before fclose.
  struct stat st;
  int regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  fclose(f);
  if (regular) remove(path);
}

// libpng's errors end in a jump back into cellpng_write_png, silently: the caller reports the
// failure in its own words. The errno of the failed write is kept for that report.
struct PngWriteError {
  // 0 means that no error has been noted yet.
  int saved_errno;
};

static void png_error_quiet(png_structp png, png_const_charp) {
  PngWriteError *e = (PngWriteError *)png_get_error_ptr(png);
  // Only the first nonzero errno is kept, before the cleanup after the jump can change it.
  if (e && e->saved_errno == 0) e->saved_errno = errno;
  png_longjmp(png, 1);
}

// Passed to libpng because its default handler prints warnings to standard error.
static void png_warning_quiet(png_structp, png_const_charp) {}

int cellpng_write_png(const char *path, const RgbImage *image) {
  if (!image || !image->rgb || image->width < 1 || image->height < 1) return -1;
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  PngWriteError err = {0};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_error_quiet, png_warning_quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null info covers both failures, since it is also null when the write struct could not be
  // made.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    discard_output(f, path);
    errno = ENOMEM;
    return -1;
  }
  // The jump target must be set before any libpng call that can fail. A later error comes back
  // here with a nonzero value, and the structs, the file and its partial contents are cleaned up
  // in one place.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    discard_output(f, path);
    errno = err.saved_errno;
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)image->width, (png_uint_32)image->height, 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image->height; y++)
    png_write_row(png, image->rgb + (size_t)y * image->width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Output may still sit in the stdio buffer, so a full disk can first show itself here, after
  // libpng has finished without an error.
  if (fflush(f) != 0 || ferror(f)) {
    // Closing and removing the file can change errno, so the value that explains the failure is
    // put back afterwards.
    const int saved = errno;
    discard_output(f, path);
    errno = saved;
    return -1;
  }
  if (fclose(f) != 0) {
    const int saved = errno;
    remove(path);
    errno = saved;
    return -1;
  }
  return 0;
}

int cellpng_read_png(const char *path, RgbImage *out) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    fclose(f);
    return -1;
  }
  unsigned char *row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    free(row);
    cellpng_image_free(out);
    return -1;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const int w = (int)png_get_image_width(png, info), h = (int)png_get_image_height(png, info);
  const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  const int interlace = png_get_interlace_type(png, info);
  // The loop below reads each row once and steps by 3 or 4 bytes per pixel, so palette, grey,
  // 16-bit and interlaced files are refused. The allocation comes last and is tried only for an
  // accepted format.
  if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) ||
      interlace != PNG_INTERLACE_NONE || cellpng_image_alloc(out, w, h) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    cellpng_image_free(out);
    return -1;
  }
  const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  row = (unsigned char *)malloc((size_t)w * channels);
  if (row) {
    for (int y = 0; y < h; y++) {
      png_read_row(png, row, nullptr);
      unsigned char *d = out->rgb + (size_t)y * w * 3;
      // Alpha is dropped, not blended: the first three bytes of each pixel are copied as they are.
      for (int x = 0; x < w; x++) memcpy(d + x * 3, row + (size_t)x * channels, 3);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  if (!row) {
    cellpng_image_free(out);
    return -1;
  }
  free(row);
  return 0;
}

// ---- contact sheet -----------------------------------------------------------------------

int cellpng_contact_sheet(const RgbImage *const *images, int count, int per_row, int shrink,
                          int gap, RgbImage *out) {
  out->width = out->height = 0;
  out->rgb = nullptr;
  if (!images || count < 1 || per_row < 1 || shrink < 1 || gap < 0) return -1;
  int max_w = 0, max_h = 0;
  for (int i = 0; i < count; i++) {
    // Missing pictures are skipped here and when drawing, but they keep their place in the grid,
    // which stays background.
    const RgbImage *im = images[i];
    if (!im || !im->rgb) continue;
    if (im->width > max_w) max_w = im->width;
    if (im->height > max_h) max_h = im->height;
  }
  if (max_w == 0) return -1;
  // Every slot has the size of the largest picture after shrinking, rounded up. Smaller pictures
  // sit at the slot's upper left corner.
  const int tile_w = (max_w + shrink - 1) / shrink, tile_h = (max_h + shrink - 1) / shrink;
  const int cols = count < per_row ? count : per_row;
  // 25 pictures at 10 per row need (25 + 9) / 10 = 3 rows.
  const int rows = (count + per_row - 1) / per_row;
  if (cellpng_image_alloc(out, gap + cols * (tile_w + gap), gap + rows * (tile_h + gap)) != 0)
    return -1;
  memset(out->rgb, 32, (size_t)out->width * out->height * 3);
  for (int i = 0; i < count; i++) {
    const RgbImage *im = images[i];
    if (!im || !im->rgb) continue;
    // With 10 per row, slots 160 wide and a gap of 4, picture 12 is in column 2 of row 1 and
    // starts at x = 4 + 2 * 164 = 332.
    const int ox = gap + (i % per_row) * (tile_w + gap), oy = gap + (i / per_row) * (tile_h + gap);
    const int w = (im->width + shrink - 1) / shrink, h = (im->height + shrink - 1) / shrink;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // n counts the pixels really covered, because blocks at the right and bottom edges can be
        // partial. A picture 10 wide shrunk by 4 has 3 columns, the last averaging 2 source
        // columns. As sizes are rounded up, n is at least 1.
        unsigned sum[3] = {0, 0, 0}, n = 0;
        for (int sy = y * shrink; sy < (y + 1) * shrink && sy < im->height; sy++)
          for (int sx = x * shrink; sx < (x + 1) * shrink && sx < im->width; sx++, n++)
            for (int c = 0; c < 3; c++) sum[c] += im->rgb[((size_t)sy * im->width + sx) * 3 + c];
        unsigned char *d = out->rgb + ((size_t)(oy + y) * out->width + ox + x) * 3;
        for (int c = 0; c < 3; c++) d[c] = (unsigned char)((sum[c] + n / 2) / n);
      }
    }
  }
  return 0;
}

// ---- cells straight to a file ------------------------------------------------------------

int cellpng_write_cells(const char *path, const CellFont *font, int columns, int rows,
                        const unsigned char *characters, const unsigned char *attributes,
                        int square) {
  RgbImage cells = {0, 0, nullptr};
  if (cellpng_render_cells(font, columns, rows, characters, attributes, &cells) != 0) return -1;
  int fx = 1, fy = 1;
  // Square output stretches the shorter side of the cell by the nearest whole factor. An 8 x 16
  // font gives (16 + 4) / 8 = 2 and so 16 x 16 cells; with 8 x 14 the factor is also 2, and cells
  // are only roughly square.
  if (square && font->width < font->height)
    fx = (font->height + font->width / 2) / font->width;
  else if (square && font->height < font->width)
    fy = (font->width + font->height / 2) / font->height;
  int result;
  if (fx == 1 && fy == 1) {
    result = cellpng_write_png(path, &cells);
  } else {
    RgbImage big = {0, 0, nullptr};
    result = cellpng_scale_up(&cells, fx, fy, &big);
    if (result == 0) result = cellpng_write_png(path, &big);
    // Reached whether scaling or writing failed or not; if scaling failed, the image is empty and
    // there is nothing to free.
    cellpng_image_free(&big);
  }
  cellpng_image_free(&cells);
  return result;
}
