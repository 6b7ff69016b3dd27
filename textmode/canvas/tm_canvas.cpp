// tm_canvas.cpp -- canvases: cell grids of any size in memory, each with its own options,
// colours, dither positions and generator, converted into by the same paths as the grid.
#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_convert_local.h"

struct TmCanvas {
  int columns, rows;
  unsigned char *characters, *attributes;
  int colour_mode, sampling, dither;
  int colours[2];  // current foreground, background
  int tone_colour[TM_TONES];
  TmOrderedDither ordered[3];
  uint32_t rand_state;
  int *xs, *xe;  // room for the source columns of a conversion, one per column
};

TmCanvas *tm_canvas_create(int columns, int rows) {
  if (columns < 1 || rows < 1 || (int64_t)columns * rows > TM_CANVAS_MAX_CELLS) return nullptr;
  const size_t cells = (size_t)columns * (size_t)rows;
  TmCanvas *cv = (TmCanvas *)calloc(1, sizeof *cv);
  if (!cv) return nullptr;
  cv->characters = (unsigned char *)calloc(cells, 1);
  cv->attributes = (unsigned char *)calloc(cells, 1);
  cv->xs = (int *)malloc(sizeof(int) * (size_t)columns);
  cv->xe = (int *)malloc(sizeof(int) * (size_t)columns);
  if (!cv->characters || !cv->attributes || !cv->xs || !cv->xe) {
    tm_canvas_free(cv);
    return nullptr;
  }
  cv->columns = columns;
  cv->rows = rows;
  cv->colour_mode = TM_COLOURS_PAIR;
  cv->sampling = TM_SAMPLE_AREA;
  cv->dither = TM_DITHER_ORDERED4;
  cv->colours[0] = 7;
  cv->colours[1] = 0;
  cv->rand_state = 1;

  // The table's content never changes, so building it again is harmless to a program that
  // has it already; the build resets the tone colours, which the program's conversions
  // keep, so they are put back, and the canvas takes the fresh ones.
  int *program_tones = tm_tone_colours();
  int kept[TM_TONES];
  memcpy(kept, program_tones, sizeof kept);
  tm_build_pair_table();
  memcpy(cv->tone_colour, program_tones, sizeof cv->tone_colour);
  memcpy(program_tones, kept, sizeof kept);

  for (int k = 0; k < 3; ++k) {
    const TmOrderedDither *o = tm_ordered_source(k);
    cv->ordered[k].table = o->table;
    cv->ordered[k].mask = o->mask;
    cv->ordered[k].row = 0;
    cv->ordered[k].col = 0;
  }
  return cv;
}

void tm_canvas_free(TmCanvas *cv) {
  if (!cv) return;
  free(cv->xe);
  free(cv->xs);
  free(cv->attributes);
  free(cv->characters);
  free(cv);
}

int tm_canvas_width(const TmCanvas *cv) { return cv ? cv->columns : 0; }

int tm_canvas_height(const TmCanvas *cv) { return cv ? cv->rows : 0; }

void tm_canvas_option(TmCanvas *cv, int code) {
  if (!cv) return;
  switch (code) {
    case TM_COLOURS_DEFAULT: cv->colour_mode = TM_COLOURS_PAIR; break;
    case TM_COLOURS_INK:
    case TM_COLOURS_PAIR: cv->colour_mode = code; break;
    case TM_SAMPLE_DEFAULT: cv->sampling = TM_SAMPLE_AREA; break;
    case TM_SAMPLE_CENTRE:
    case TM_SAMPLE_AREA: cv->sampling = code; break;
    case TM_DITHER_DEFAULT: cv->dither = TM_DITHER_ORDERED4; break;
    case TM_DITHER_NONE:
    case TM_DITHER_ORDERED2:
    case TM_DITHER_ORDERED4:
    case TM_DITHER_ORDERED8:
    case TM_DITHER_RANDOM: cv->dither = code; break;
    default: break;
  }
}

int tm_canvas_get_option(const TmCanvas *cv, int slot_code) {
  if (!cv) return -1;
  switch (slot_code & ~0xF) {
    case 0x10: return cv->colour_mode;
    case 0x20: return cv->sampling;
    case 0x30: return cv->dither;
    default: return -1;
  }
}

void tm_canvas_seed(TmCanvas *cv, uint32_t state) {
  if (cv) cv->rand_state = state;
}

uint32_t tm_canvas_rand_state(const TmCanvas *cv) { return cv ? cv->rand_state : 0; }

void tm_canvas_clear(TmCanvas *cv) {
  if (!cv) return;
  const size_t cells = (size_t)cv->columns * (size_t)cv->rows;
  memset(cv->characters, 0, cells);
  memset(cv->attributes, 0, cells);
}

void tm_canvas_set_colour(TmCanvas *cv, int fg, int bg) {
  if (!cv || fg < 0 || fg > 15 || bg < 0 || bg > 15) return;
  cv->colours[0] = fg;
  cv->colours[1] = bg;
}

void tm_canvas_plot(TmCanvas *cv, int x, int y, unsigned char ch) {
  if (!cv || (unsigned)x >= (unsigned)cv->columns || (unsigned)y >= (unsigned)cv->rows) return;
  const size_t i = (size_t)y * (size_t)cv->columns + (size_t)x;
  cv->characters[i] = ch;
  cv->attributes[i] = (unsigned char)((cv->colours[1] * 16 + cv->colours[0]) & 0xFF);
}

void tm_canvas_convert(TmCanvas *cv, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                       const void *pixels) {
  if (!cv) return;
  TmTarget t;
  t.characters = cv->characters;
  t.attributes = cv->attributes;
  t.stride = cv->columns;
  t.columns = cv->columns;
  t.rows = cv->rows;
  t.colour_mode = cv->colour_mode;
  t.sampling = cv->sampling;
  t.dither = cv->dither;
  t.tone_colour = cv->tone_colour;
  t.ordered = cv->ordered;
  t.rand_state = &cv->rand_state;
  t.colours = cv->colours;
  tm_convert_into(&t, cv->xs, cv->xe, x0, y0, x1, y1, desc, pixels);
}

int tm_canvas_char(const TmCanvas *cv, int x, int y) {
  if (!cv || (unsigned)x >= (unsigned)cv->columns || (unsigned)y >= (unsigned)cv->rows) return -1;
  return cv->characters[(size_t)y * (size_t)cv->columns + (size_t)x];
}

int tm_canvas_attr(const TmCanvas *cv, int x, int y) {
  if (!cv || (unsigned)x >= (unsigned)cv->columns || (unsigned)y >= (unsigned)cv->rows) return -1;
  return cv->attributes[(size_t)y * (size_t)cv->columns + (size_t)x];
}

const unsigned char *tm_canvas_characters(const TmCanvas *cv) {
  return cv ? cv->characters : nullptr;
}

const unsigned char *tm_canvas_attributes(const TmCanvas *cv) {
  return cv ? cv->attributes : nullptr;
}
