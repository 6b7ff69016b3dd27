// tm_canvas_local.h -- the canvas record, shared by canvases (tm_canvas.cpp), the device whose
// grid is one (tm_device.cpp) and the conversion that writes into either. Private to textmode/.
#pragma once

#include <stdint.h>

#include "textmode/internal/tm_colour_local.h"
#include "textmode/internal/tm_local.h"

// A grid of cells with its options, current colours and conversion state. A canvas made by
// tm_canvas_create keeps its tone colours, ordered sources and generator in the own_ fields;
// the device's canvas points at the program-wide ones (tm_tone_colours, tm_ordered_source,
// tm_rand's state), so that its conversions draw from tm_rand as the show always has.
struct TmCanvas {
  CellGrid grid;  // columns x rows cells; 0 x 0 with null arrays while the device is closed
  int colour_mode, sampling, dither;  // option codes as tm_canvas_option stores them
  int colours[2];                     // current foreground, background
  int *tone_colour;                   // TM_TONES entries
  TmOrderedDither *ordered;           // the 2 x 2, 4 x 4 and 8 x 8 sources, in that order
  uint32_t *rand_state;               // the generator's state
  int *xs, *xe;                       // room for the source columns of a conversion, one per column
  // The symbol fit: depth, sets and palette, and each cell's symbol and colours, taken when a
  // depth or sets other than the default are first asked for (never for the device's grid,
  // which keeps 16 colours and the density ramp).
  int depth;
  uint32_t symbol_sets;
  TmPalette16 palette;
  uint32_t *symbols, *fg, *bg;  // a symbol of 0: the cell is the character and attribute bytes'
  int *sample_x, *sample_x0, *sample_w;
  uint32_t *sample_sums;  // a row of cells' sample sums for each of the threads
  int threads;            // most threads the fit may use (the device's 0: one)
  int threads_asked;      // as tm_canvas_set_threads was given it (0: the processors')
  int32_t *diffuse;
  uint8_t *near16;  // the fit's look-ups of the palette, emptied when it changes
  uint16_t *mix16;
  bool fit_tables_touched;  // near16 and mix16 written through once (see tm_canvas_convert)
  int own_tone_colour[TM_TONES];
  TmOrderedDither own_ordered[3];
  uint32_t own_rand_state;
};

// Takes zero-filled cells and the conversion's column room for columns x rows cells (both at
// least 1, their product within TM_CANVAS_MAX_CELLS). Returns 0, or -1 having taken nothing
// (the grid then 0 x 0).
int tm_canvas_take_cells(TmCanvas *cv, int columns, int rows);

// Releases the cells, the column room and the fit's arrays; the grid is 0 x 0 afterwards.
// Harmless when none.
void tm_canvas_release_cells(TmCanvas *cv);
