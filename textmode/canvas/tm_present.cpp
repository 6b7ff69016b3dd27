// tm_present.cpp -- presentation: the whole grid written to the console once per frame.
#include <stdlib.h>

#include "textmode/internal/tm_local.h"

// The grid already uses the console's colour numbering, so these tables map each nibble to
// itself; they are where a console with another numbering would translate.
static const uint16_t FORE_ATTR[16] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7,
                                       0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
static const uint16_t BACK_ATTR[16] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                       0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};

// The cells in the console's layout, kept from frame to frame and grown with the grid.
static struct {
  TmConCell *cells;
  size_t capacity;
} present;

void tm_present(void) {
  const CellGrid *grid = tm_grid();
  if (grid->columns == 0 || grid->rows == 0) return;

  const size_t count = (size_t)grid->columns * (size_t)grid->rows;
  if (count > present.capacity) {
    // When a larger array cannot be had, just this frame is lost.
    TmConCell *grown = (TmConCell *)realloc(present.cells, count * sizeof(TmConCell));
    if (!grown) return;
    present.cells = grown;
    present.capacity = count;
  }
  TmConCell *cells = present.cells;
  for (size_t i = 0; i < count; ++i) {
    unsigned a = grid->attributes[i];
    cells[i].ch = grid->characters[i];
    cells[i].attr = (uint16_t)(BACK_ATTR[a >> 4] | FORE_ATTR[a & 0xF]);
  }
  tmcon_write(cells, grid->columns, grid->rows);
}

void tm_show(const void *pixels) {
  tm_convert(0, 0, tm_width() - 1, tm_height() - 1, tm_frame_desc(), pixels);
  tm_present();
}
