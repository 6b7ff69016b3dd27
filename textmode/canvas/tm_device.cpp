// tm_device.cpp -- console device set-up and tear-down, and the program-wide grid: a canvas
// the device owns, with the program-wide option slots and current colours.
#include <stdio.h>
#include <string.h>

#include "textmode/internal/tm_canvas_local.h"
#include "textmode/internal/tm_convert_local.h"

enum { FRAME_WIDTH = 160, FRAME_HEIGHT = 100, FRAME_PITCH = 640 };

// The grid's canvas before the device opens: no cells, the option slots 0 (until tm_option or
// tm_init), current colours 7 on 0.
static TmCanvas closed_canvas(void) {
  TmCanvas cv;
  memset(&cv, 0, sizeof cv);
  cv.colours[0] = 7;
  cv.colours[1] = 0;
  return cv;
}

static struct {
  TmCanvas canvas;  // the grid, with the program-wide options and current colours
  // The window, when the program asked for it (tm_set_window).
  char title[256];
  int titled, size_window, full_screen;
  SurfaceDesc *frame_desc;
} dev = {closed_canvas(), "", 0, 0, 0, nullptr};

const SurfaceDesc *tm_frame_desc(void) { return dev.frame_desc; }

// The program-wide grid is a canvas whose options and colours live as long as the program and
// whose tone colours, ordered sources and generator are the program-wide ones.
void tm_option(int code) { tm_canvas_option(&dev.canvas, code); }

int tm_get_option(int slot_code) { return tm_canvas_get_option(&dev.canvas, slot_code); }

void tm_default_options(void) {
  tm_option(TM_COLOURS_DEFAULT);
  tm_option(TM_SAMPLE_DEFAULT);
  tm_option(TM_DITHER_DEFAULT);
}

void tm_set_colour(int fg, int bg) { tm_canvas_set_colour(&dev.canvas, fg, bg); }

void tm_plot(int x, int y, unsigned char ch) { tm_canvas_plot(&dev.canvas, x, y, ch); }

int tm_width(void) { return dev.canvas.grid.columns; }

int tm_height(void) { return dev.canvas.grid.rows; }

const CellGrid *tm_grid(void) { return &dev.canvas.grid; }

void tm_convert(int x0, int y0, int x1, int y1, const SurfaceDesc *desc, const void *pixels) {
  tm_canvas_convert(&dev.canvas, x0, y0, x1, y1, desc, pixels);
}

void tm_convert_reference(int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                          const void *pixels) {
  if (dev.canvas.grid.columns != 0)
    tm_convert_into_reference(&dev.canvas, x0, y0, x1, y1, desc, pixels);
}

void tm_set_window(const char *title, int full_screen) {
  snprintf(dev.title, sizeof dev.title, "%s", title ? title : "");
  dev.titled = title != nullptr;
  dev.size_window = 1;
  dev.full_screen = full_screen ? 1 : 0;
}

int tm_set_cell_form(int form) { return tmcon_set_cell_form(form) ? 0 : -1; }

int tm_init(void) {
  tm_default_options();
  const TmConDisplay display = {CELL_COLS, CELL_ROWS, dev.titled ? dev.title : nullptr,
                                dev.size_window, dev.full_screen};
  if (!tmcon_open(&display)) return -1;
  if (tm_canvas_take_cells(&dev.canvas, CELL_COLS, CELL_ROWS) != 0) return -1;
  dev.canvas.tone_colour = tm_tone_colours();
  dev.canvas.ordered = tm_ordered_source(0);
  dev.canvas.rand_state = tm_rand_state_slot();
  dev.canvas.depth = 16;
  dev.canvas.symbol_sets = TM_SYMBOLS_RAMP;

  if (tm_build_pair_table() != 0) return -1;
  return 0;
}

void tm_shutdown(void) {
  tmcon_close();
  tm_canvas_release_cells(&dev.canvas);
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
