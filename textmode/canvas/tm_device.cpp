// tm_device.cpp -- console device set-up and tear-down, option slots, current colours and the cell grid.
#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_local.h"

enum { FRAME_WIDTH = 160, FRAME_HEIGHT = 100, FRAME_PITCH = 640 };

static struct {
  int colour_mode;
  int sampling;
  int dither;
  int fg_colour;
  int bg_colour;
  CellGrid grid;
  TmConHandle console_output;
  TmConCursor saved_cursor;
  TmConHandle display_buffer;
  SurfaceDesc *frame_desc;
} dev = {0, 0, 0, 7, 0, {0, 0, nullptr, nullptr}, TM_CON_INVALID, {25, 1}, TM_CON_INVALID, nullptr};

TmConHandle tm_display_buffer(void) { return dev.display_buffer; }

const SurfaceDesc *tm_frame_desc(void) { return dev.frame_desc; }

void tm_option(int code) {
  switch (code) {
    case TM_COLOURS_DEFAULT: dev.colour_mode = TM_COLOURS_PAIR; break;
    case TM_COLOURS_INK:
    case TM_COLOURS_PAIR: dev.colour_mode = code; break;
    case TM_SAMPLE_DEFAULT: dev.sampling = TM_SAMPLE_AREA; break;
    case TM_SAMPLE_CENTRE:
    case TM_SAMPLE_AREA: dev.sampling = code; break;
    case TM_DITHER_DEFAULT: dev.dither = TM_DITHER_ORDERED4; break;
    case TM_DITHER_NONE:
    case TM_DITHER_ORDERED2:
    case TM_DITHER_ORDERED4:
    case TM_DITHER_ORDERED8:
    case TM_DITHER_RANDOM: dev.dither = code; break;
    default: break;
  }
}

int tm_get_option(int slot_code) {
  switch (slot_code & ~0xF) {
    case 0x10: return dev.colour_mode;
    case 0x20: return dev.sampling;
    case 0x30: return dev.dither;
    default: return -1;
  }
}

void tm_default_options(void) {
  tm_option(TM_COLOURS_DEFAULT);
  tm_option(TM_SAMPLE_DEFAULT);
  tm_option(TM_DITHER_DEFAULT);
}

void tm_set_colour(int fg, int bg) {
  if (fg < 0 || fg > 15 || bg < 0 || bg > 15) return;
  dev.fg_colour = fg;
  dev.bg_colour = bg;
}

void tm_plot(int x, int y, unsigned char ch) {
  // Unsigned compares fold the negative tests in: a negative coordinate becomes huge.
  if ((unsigned)x >= (unsigned)dev.grid.columns || (unsigned)y >= (unsigned)dev.grid.rows) return;
  int i = y * dev.grid.columns + x;
  dev.grid.characters[i] = ch;
  dev.grid.attributes[i] = (unsigned char)((dev.bg_colour * 16 + dev.fg_colour) & 0xFF);
}

int tm_width(void) { return dev.grid.columns; }

int tm_height(void) { return dev.grid.rows; }

const CellGrid *tm_grid(void) { return &dev.grid; }

static void release_grid(void) {
  free(dev.grid.characters);
  free(dev.grid.attributes);
  dev.grid.characters = nullptr;
  dev.grid.attributes = nullptr;
  dev.grid.columns = 0;
  dev.grid.rows = 0;
}

int tm_init(void) {
  tm_default_options();
  // A process that already has a console makes this fail; that is expected.
  tmcon_alloc();

  dev.console_output = tmcon_open_output();
  if (dev.console_output == TM_CON_INVALID) return -1;

  // Results of the cursor calls are not examined; saved_cursor keeps its default shape if the
  // read fails, so the restore at tear-down still shows a cursor.
  tmcon_get_cursor(dev.console_output, &dev.saved_cursor);
  TmConCursor hidden = dev.saved_cursor;
  hidden.visible = 0;
  tmcon_set_cursor(dev.console_output, &hidden);

  dev.display_buffer = tmcon_create_buffer();
  if (dev.display_buffer == TM_CON_INVALID) return -1;

  if (!tmcon_get_info(dev.console_output)) return -1;

  int columns = CELL_COLS, rows = CELL_ROWS;
  tmcon_set_buffer_size(dev.display_buffer, columns, rows);
  tmcon_set_mode(dev.display_buffer, 0);

  TmConCursor cursor = {25, 0};
  tmcon_get_cursor(dev.display_buffer, &cursor);
  cursor.visible = 0;
  tmcon_set_cursor(dev.display_buffer, &cursor);

  tmcon_activate(dev.display_buffer);

  size_t cells = (size_t)columns * (size_t)rows;
  dev.grid.characters = (unsigned char *)calloc(cells, 1);
  dev.grid.attributes = (unsigned char *)calloc(cells, 1);
  if (!dev.grid.characters || !dev.grid.attributes) {
    release_grid();
    return -1;
  }
  dev.grid.columns = columns;
  dev.grid.rows = rows;

  if (tm_build_pair_table() != 0) return -1;
  return 0;
}

void tm_shutdown(void) {
  if (dev.console_output != TM_CON_INVALID) tmcon_activate(dev.console_output);
  if (dev.display_buffer != TM_CON_INVALID) {
    tmcon_close(dev.display_buffer);
    dev.display_buffer = TM_CON_INVALID;
  }
  release_grid();
  if (dev.console_output != TM_CON_INVALID) {
    tmcon_set_text_attribute(dev.console_output, 15);
    TmConCursor shown = dev.saved_cursor;
    shown.visible = 1;
    tmcon_set_cursor(dev.console_output, &shown);
    tmcon_close(dev.console_output);
    dev.console_output = TM_CON_INVALID;
  }
}

const SurfaceDesc *tm_open(void) {
  tm_init();
  tm_option(TM_DITHER_RANDOM);
  tm_option(TM_SAMPLE_DEFAULT);
  // A second open would otherwise lose the first descriptor.
  tm_surface_free(dev.frame_desc);
  dev.frame_desc =
      tm_surface_create(32, FRAME_WIDTH, FRAME_HEIGHT, FRAME_PITCH, 0xFFu, 0xFF00u, 0xFF0000u, 0u);
  return dev.frame_desc;
}

void tm_close(void) {
  tm_surface_free(dev.frame_desc);
  dev.frame_desc = nullptr;
  tm_shutdown();
}
