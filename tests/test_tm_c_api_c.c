/* test_tm_c_api_c.c -- the public headers as a C99 program sees them: compiled as C99 with
 * every warning an error, and the records' layout and a canvas's cells reported to the C++
 * side (test_tm_c_api.cpp), which compares them with its own. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "textmode/textmode.h"
#include "textmode/tm_rand.h"
#include "textmode/tm_term.h"

#include "tests/test_tm_c_api.h"

void tm_c_layout(size_t out[TM_C_LAYOUT_COUNT]) {
  out[0] = sizeof(SurfaceDesc);
  out[1] = offsetof(SurfaceDesc, width);
  out[2] = offsetof(SurfaceDesc, pitch);
  out[3] = offsetof(SurfaceDesc, mask);
  out[4] = offsetof(SurfaceDesc, palette);
  out[5] = sizeof(CellGrid);
  out[6] = offsetof(CellGrid, characters);
  out[7] = offsetof(CellGrid, attributes);
}

int tm_c_convert(int columns, int rows, int w, int h, const unsigned char *rgba,
                 unsigned char *characters, unsigned char *attributes, char *html, size_t size) {
  SurfaceDesc *desc = tm_surface_create(32, w, h, 4 * w, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  TmCanvas *canvas = tm_canvas_create(columns, rows);
  int x, y;
  if (!desc || !canvas) {
    tm_canvas_free(canvas);
    tm_surface_free(desc);
    return -1;
  }
  tm_canvas_option(canvas, TM_DITHER_RANDOM);
  tm_canvas_seed(canvas, 12345u);
  tm_canvas_convert(canvas, 0, 0, columns - 1, rows - 1, desc, rgba);
  for (y = 0; y < rows; ++y)
    for (x = 0; x < columns; ++x) {
      characters[y * columns + x] = (unsigned char)tm_canvas_char(canvas, x, y);
      attributes[y * columns + x] = (unsigned char)tm_canvas_attr(canvas, x, y);
    }
  tm_canvas_export(canvas, TM_EXPORT_HTML, html, size);
  tm_canvas_free(canvas);
  tm_surface_free(desc);
  return 0;
}
