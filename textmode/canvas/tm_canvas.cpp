// tm_canvas.cpp -- canvases: cell grids of any size in memory, each with its own options,
// colours, dither positions and generator, converted into by the same paths as the grid.
#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_canvas_local.h"
#include "textmode/internal/tm_convert_local.h"
#include "textmode/internal/tm_fit_local.h"
#include "textmode/internal/tm_palette_local.h"
#include "textmode/internal/tm_threads_local.h"

// Creates and frees in-memory cell canvases, sets their options, and turns pixels into cells by
// one of two routes. Character and attribute bytes exist from creation; the larger fit arrays are
// taken on the first change to a depth other than 16 or to symbol sets other than the ramp, and
// stay until the cells are released. Those two settings also choose the route of a conversion. A
// nonzero entry in symbols overrides the cell's bytes on reading, so clearing, plotting and ramp
// conversion zero it as well. Tone colours, ordered sources and generator state are reached
// through pointers, so a canvas can use its own or shared ones.
static void fit_tables_clear(TmCanvas *cv) {
  if (!cv->near16) return;
  memset(cv->near16, 0, TM_FIT_BINS);
  memset(cv->mix16, 0, TM_FIT_BINS * sizeof(uint16_t));
  cv->fit_tables_touched = true;
}

// Room for a row of cells' sample sums for each of the threads; null without memory.
static uint32_t *fit_sums(const TmCanvas *cv, int threads) {
  const size_t per_thread = (size_t)cv->grid.columns * TM_FIT_SX * TM_FIT_SY * 4;
  // A thread count of 0 or less still gets room for one thread.
  return (uint32_t *)malloc(sizeof(uint32_t) * per_thread * (size_t)(threads > 1 ? threads : 1));
}

// Takes the fit's arrays; false (nothing taken) without memory.
static bool fit_arrays(TmCanvas *cv) {
  // The arrays are taken all together or not at all, so symbols alone tells whether they exist. A
  // repeated call keeps their contents.
  if (cv->symbols) return true;
  const size_t cells = (size_t)cv->grid.columns * (size_t)cv->grid.rows;
  // Zeroed symbols make every cell read from its bytes, so what the canvas showed before the
  // arrays were taken stays visible.
  uint32_t *sym = (uint32_t *)calloc(cells, sizeof(uint32_t));
  uint32_t *fg = (uint32_t *)calloc(cells, sizeof(uint32_t));
  uint32_t *bg = (uint32_t *)calloc(cells, sizeof(uint32_t));
  int *sx = (int *)malloc(sizeof(int) * ((size_t)cv->grid.columns * TM_FIT_SX + 1));
  // Six values for each column and for two columns more: 80 columns take 82 * 6 = 492 entries.
  int32_t *df = (int32_t *)malloc(sizeof(int32_t) * ((size_t)cv->grid.columns + 2) * 6);
  const size_t nx = (size_t)cv->grid.columns * TM_FIT_SX;
  int *sx0 = (int *)malloc(sizeof(int) * nx);
  int *sw = (int *)malloc(sizeof(int) * nx);
  uint32_t *sums = fit_sums(cv, cv->threads);
  // Zero is "not yet known": fresh zeroed memory costs nothing until the fit touches it.
  uint8_t *near16 = (uint8_t *)calloc(TM_FIT_BINS, 1);
  uint16_t *mix16 = (uint16_t *)calloc(TM_FIT_BINS, sizeof(uint16_t));
  // All ten allocations are tried before this one test. Since free accepts null, the same clean-up
  // serves whichever of them failed.
  if (!sym || !fg || !bg || !sx || !df || !sx0 || !sw || !sums || !near16 || !mix16) {
    free(mix16);
    free(near16);
    free(sums);
    free(sw);
    free(sx0);
    free(df);
    free(sx);
    free(bg);
    free(fg);
    free(sym);
    return false;
  }
  // The canvas gets the pointers only once every allocation has succeeded, so a failed call leaves
  // it usable at its old settings.
  cv->symbols = sym;
  cv->fg = fg;
  cv->bg = bg;
  cv->sample_x = sx;
  cv->sample_x0 = sx0;
  cv->sample_w = sw;
  cv->sample_sums = sums;
  cv->diffuse = df;
  cv->near16 = near16;
  cv->mix16 = mix16;
  cv->fit_tables_touched = false;
  return true;
}

// Returns 0, or -1 with no cells held. The canvas must hold none on entry, because its pointers
// are overwritten without being freed, and the caller must already have checked that both sizes
// are positive and within the limit.
int tm_canvas_take_cells(TmCanvas *cv, int columns, int rows) {
  const size_t cells = (size_t)columns * (size_t)rows;
  cv->grid.characters = (unsigned char *)calloc(cells, 1);
  cv->grid.attributes = (unsigned char *)calloc(cells, 1);
  cv->xs = (int *)malloc(sizeof(int) * (size_t)columns);
  cv->xe = (int *)malloc(sizeof(int) * (size_t)columns);
  if (!cv->grid.characters || !cv->grid.attributes || !cv->xs || !cv->xe) {
    tm_canvas_release_cells(cv);
    return -1;
  }
  // The size is set last, so a nonzero column count implies that the cell arrays exist.
  cv->grid.columns = columns;
  cv->grid.rows = rows;
  return 0;
}

// Frees the cells and the fit arrays but leaves options, colours and palette alone, which lets the
// device's canvas be closed and opened again. Every pointer is nulled, so a second call does
// nothing harmful.
void tm_canvas_release_cells(TmCanvas *cv) {
  free(cv->mix16);
  free(cv->near16);
  free(cv->sample_sums);
  free(cv->sample_w);
  free(cv->sample_x0);
  free(cv->diffuse);
  free(cv->sample_x);
  free(cv->bg);
  free(cv->fg);
  free(cv->symbols);
  free(cv->xe);
  free(cv->xs);
  free(cv->grid.attributes);
  free(cv->grid.characters);
  cv->mix16 = nullptr;
  cv->near16 = nullptr;
  cv->sample_sums = nullptr;
  cv->sample_x0 = cv->sample_w = nullptr;
  cv->diffuse = nullptr;
  cv->sample_x = nullptr;
  cv->symbols = cv->fg = cv->bg = nullptr;
  cv->xe = cv->xs = nullptr;
  cv->grid.attributes = cv->grid.characters = nullptr;
  // With zero columns the bounds checks of plot, char, attr and cell refuse every position, and a
  // conversion returns at once.
  cv->grid.columns = cv->grid.rows = 0;
}

TmCanvas *tm_canvas_create(int columns, int rows) {
  // The product is taken in 64 bits: 65536 x 65536 does not fit a 32-bit int and could otherwise
  // slip under the limit.
  if (columns < 1 || rows < 1 || (int64_t)columns * rows > TM_CANVAS_MAX_CELLS) return nullptr;
  TmCanvas *cv = (TmCanvas *)calloc(1, sizeof *cv);
  if (!cv) return nullptr;
  if (tm_canvas_take_cells(cv, columns, rows) != 0) {
    free(cv);
    return nullptr;
  }
  tm_canvas_option(cv, TM_COLOURS_DEFAULT);
  tm_canvas_option(cv, TM_SAMPLE_DEFAULT);
  tm_canvas_option(cv, TM_DITHER_DEFAULT);
  cv->colours[0] = 7;
  cv->colours[1] = 0;
  // These three pointers lead into the canvas itself. A copy of the struct by value would still
  // use the tone colours, dither positions and generator of the first one.
  cv->tone_colour = cv->own_tone_colour;
  cv->ordered = cv->own_ordered;
  cv->rand_state = &cv->own_rand_state;
  cv->own_rand_state = 1;
  cv->threads = cv->threads_asked = 1;
  // Set directly, without the setters: depth 16 with the ramp needs no fit arrays, and the calloc
  // above left their pointers null.
  cv->depth = 16;
  cv->symbol_sets = TM_SYMBOLS_RAMP;
  memcpy(cv->palette.rgb, tm_palette16_builtin(TM_PALETTE_CONSOLE), sizeof cv->palette.rgb);
  tm_palette16_prepare(&cv->palette);

  // The canvas takes the fresh tone colours; the program's conversions keep theirs, so they
  // are put back. The colour-pair table is made when a conversion first needs it.
  int *program_tones = tm_tone_colours();
  int kept[TM_TONES];
  memcpy(kept, program_tones, sizeof kept);
  tm_reset_tone_colours();
  memcpy(cv->own_tone_colour, program_tones, sizeof cv->own_tone_colour);
  memcpy(program_tones, kept, sizeof kept);

  for (int k = 0; k < 3; ++k) {
    const TmOrderedDither *o = tm_ordered_source(k);
    // The threshold table is shared by pointer, while row and column belong to this canvas and
    // start at 0 whatever position the source has reached.
    cv->own_ordered[k].table = o->table;
    cv->own_ordered[k].mask = o->mask;
    cv->own_ordered[k].row = 0;
    cv->own_ordered[k].col = 0;
  }
  return cv;
}

// For canvases from tm_canvas_create only: the struct itself is freed, which would be wrong for
// one embedded in another object, like the device's.
void tm_canvas_free(TmCanvas *cv) {
  if (!cv) return;
  tm_canvas_release_cells(cv);
  free(cv);
}

int tm_canvas_width(const TmCanvas *cv) { return cv ? cv->grid.columns : 0; }

int tm_canvas_height(const TmCanvas *cv) { return cv ? cv->grid.rows : 0; }

// Each code names both a slot and its value, so one call changes one setting. Unlisted codes are
// ignored without an error; TM_DITHER_DIFFUSE is not taken here but by tm_canvas_set_dither.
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
  // The low four bits are dropped, so any code of a slot asks for that slot: 0x23 becomes 0x20 and
  // returns the sampling.
  switch (slot_code & ~0xF) {
    case 0x10: return cv->colour_mode;
    case 0x20: return cv->sampling;
    case 0x30: return cv->dither;
    default: return -1;
  }
}

void tm_canvas_seed(TmCanvas *cv, uint32_t state) {
  // Written through the pointer, so a canvas bound to the program's generator reseeds it for the
  // whole program.
  if (cv) *cv->rand_state = state;
}

uint32_t tm_canvas_rand_state(const TmCanvas *cv) { return cv ? *cv->rand_state : 0; }

void tm_canvas_clear(TmCanvas *cv) {
  if (!cv) return;
  const size_t cells = (size_t)cv->grid.columns * (size_t)cv->grid.rows;
  memset(cv->grid.characters, 0, cells);
  memset(cv->grid.attributes, 0, cells);
  // Without this, old symbols would hide the cleared bytes. The fit's fg and bg may keep stale
  // values, as they are read only where the symbol is nonzero.
  if (cv->symbols) memset(cv->symbols, 0, cells * sizeof(uint32_t));
}

void tm_canvas_set_colour(TmCanvas *cv, int fg, int bg) {
  // One bad colour rejects the pair, so the two never change by halves.
  if (!cv || fg < 0 || fg > 15 || bg < 0 || bg > 15) return;
  cv->colours[0] = fg;
  cv->colours[1] = bg;
}

void tm_canvas_plot(TmCanvas *cv, int x, int y, unsigned char ch) {
  // The unsigned casts turn a negative coordinate into a huge one, so a single comparison catches
  // both ends.
  if (!cv || (unsigned)x >= (unsigned)cv->grid.columns || (unsigned)y >= (unsigned)cv->grid.rows)
    return;
  const size_t i = (size_t)y * (size_t)cv->grid.columns + (size_t)x;
  cv->grid.characters[i] = ch;
  // Background in the high four bits, foreground in the low four: 7 on 1 gives 1 * 16 + 7 = 0x17.
  cv->grid.attributes[i] = (unsigned char)((cv->colours[1] * 16 + cv->colours[0]) & 0xFF);
  if (cv->symbols) cv->symbols[i] = 0;
}

void tm_canvas_convert(TmCanvas *cv, int x0, int y0, int x1, int y1, const SurfaceDesc *desc,
                       const void *pixels) {
  // A closed device's canvas has no cells (and no state bound yet): nothing to write.
  if (!cv || cv->grid.columns == 0) return;
  // The setters take the fit arrays before they leave depth 16 or the ramp, so the pointers copied
  // below are valid on this route.
  if (cv->depth != 16 || cv->symbol_sets != TM_SYMBOLS_RAMP) {
    TmFitTarget f;
    f.characters = cv->grid.characters;
    f.attributes = cv->grid.attributes;
    f.symbols = cv->symbols;
    f.fg = cv->fg;
    f.bg = cv->bg;
    f.stride = f.columns = cv->grid.columns;
    f.rows = cv->grid.rows;
    f.depth = cv->depth;
    f.symbol_sets = cv->symbol_sets;
    f.dither = cv->dither;
    f.palette = &cv->palette;
    f.ordered = cv->ordered;
    f.rand_state = cv->rand_state;
    f.sample_x = cv->sample_x;
    f.sample_x0 = cv->sample_x0;
    f.sample_w = cv->sample_w;
    f.sample_sums = cv->sample_sums;
    f.threads = cv->threads > 1 ? cv->threads : 1;
    f.diffuse = cv->diffuse;
    f.near16 = cv->near16;
    f.mix16 = cv->mix16;
    // The 16-colour look-ups are fresh zeroed memory, whose pages the system fills in as the
    // fit first writes each. From several threads at once those faults contend: writing the
    // tables through once on the calling thread first made a fit on eight threads 0.2-0.6 ms
    // faster at 160 x 50 cells (the 768 KiB are then written once more than they need be).
    if (f.threads > 1 && cv->depth == 16 && !cv->fit_tables_touched) fit_tables_clear(cv);
    tm_fit_convert(&f, x0, y0, x1, y1, desc, pixels);
    return;
  }
  if (cv->symbols && desc && pixels) {
    // The ramp's cells are the bytes' again: every cell of the rectangle, transparent or not.
    const int c0 = x0 < x1 ? x0 : x1, c1 = x0 < x1 ? x1 : x0;
    // Corners may come in either order and both are included: y0 = 5 and y1 = 2 cover rows 2 to 5.
    // The loops then clip to the grid.
    const int r0 = y0 < y1 ? y0 : y1, r1 = y0 < y1 ? y1 : y0;
    for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < cv->grid.rows; ++r)
      for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < cv->grid.columns; ++c)
        cv->symbols[(size_t)r * (size_t)cv->grid.columns + (size_t)c] = 0;
  }
  tm_convert_into(cv, x0, y0, x1, y1, desc, pixels);
}

int tm_canvas_char(const TmCanvas *cv, int x, int y) {
  if (!cv || (unsigned)x >= (unsigned)cv->grid.columns || (unsigned)y >= (unsigned)cv->grid.rows)
    return -1;
  return cv->grid.characters[(size_t)y * (size_t)cv->grid.columns + (size_t)x];
}

int tm_canvas_attr(const TmCanvas *cv, int x, int y) {
  if (!cv || (unsigned)x >= (unsigned)cv->grid.columns || (unsigned)y >= (unsigned)cv->grid.rows)
    return -1;
  return cv->grid.attributes[(size_t)y * (size_t)cv->grid.columns + (size_t)x];
}

// The bytes stay owned by the canvas, row by row without gaps and with no terminator. The pointer
// holds until the cells are released, and later writes show through it.
const unsigned char *tm_canvas_characters(const TmCanvas *cv) {
  return cv ? cv->grid.characters : nullptr;
}

const unsigned char *tm_canvas_attributes(const TmCanvas *cv) {
  return cv ? cv->grid.attributes : nullptr;
}

// ---- depth, symbols, palette -------------------------------------------------------------

int tm_canvas_set_depth(TmCanvas *cv, int depth) {
  if (!cv || (depth != 16 && depth != 256 && depth != 24)) return -1;
  // The arrays come before the new depth is stored, so running out of memory keeps the old one.
  // Going back to 16 does not give them up.
  if ((depth != 16 || cv->symbol_sets != TM_SYMBOLS_RAMP) && !fit_arrays(cv)) return -1;
  cv->depth = depth;
  return 0;
}

int tm_canvas_get_depth(const TmCanvas *cv) { return cv ? cv->depth : 0; }

int tm_canvas_set_symbols(TmCanvas *cv, uint32_t sets) {
  // An empty set is refused, and so is any bit outside TM_SYMBOLS_ALL.
  if (!cv || sets == 0 || (sets & ~(uint32_t)TM_SYMBOLS_ALL)) return -1;
  if ((cv->depth != 16 || sets != TM_SYMBOLS_RAMP) && !fit_arrays(cv)) return -1;
  cv->symbol_sets = sets;
  return 0;
}

uint32_t tm_canvas_get_symbols(const TmCanvas *cv) { return cv ? cv->symbol_sets : 0; }

// Threads beyond about eight buy little: a conversion takes a few milliseconds, and each
// thread costs its start.
enum { PROCESSORS_TAKEN = 8 };

int tm_canvas_set_threads(TmCanvas *cv, int threads) {
  if (!cv || threads < 0 || threads > TM_CANVAS_MAX_THREADS) return -1;
  int n = threads;
  // Zero means choose by the machine: 12 available processors give 8 threads. A count asked for
  // outright is not held to that cap, only to TM_CANVAS_MAX_THREADS.
  if (n == 0) {
    n = tm_threads_available();
    if (n > PROCESSORS_TAKEN) n = PROCESSORS_TAKEN;
  }
  // The room for each thread's sums is taken now, never by a conversion.
  if (cv->sample_sums && n != cv->threads) {
    // The new room is taken before the old is freed, so a failure changes nothing. If no sums
    // exist yet, fit_arrays later sizes them from cv->threads.
    uint32_t *sums = fit_sums(cv, n);
    if (!sums) return -1;
    free(cv->sample_sums);
    cv->sample_sums = sums;
  }
  cv->threads = n;
  // The request is kept beside the resolved count, so tm_canvas_get_threads reports 0 for an
  // automatic choice.
  cv->threads_asked = threads;
  return 0;
}

int tm_canvas_get_threads(const TmCanvas *cv) { return cv ? cv->threads_asked : -1; }

int tm_canvas_set_dither(TmCanvas *cv, int code) {
  if (!cv || !((code >= TM_DITHER_NONE && code <= TM_DITHER_RANDOM) || code == TM_DITHER_DIFFUSE))
    return -1;
  cv->dither = code;
  return 0;
}

int tm_canvas_set_palette(TmCanvas *cv, const uint8_t *rgb) {
  if (!cv || !rgb) return -1;
  memcpy(cv->palette.rgb, rgb, sizeof cv->palette.rgb);
  tm_palette16_prepare(&cv->palette);
  // The look-ups hold answers worked out for the old palette; zeroing them makes the fit find each
  // again. Cells already fitted keep their stored colours, while cells read from bytes take the
  // new palette at once.
  fit_tables_clear(cv);
  return 0;
}

int tm_canvas_get_palette(const TmCanvas *cv, uint8_t *rgb) {
  if (!cv || !rgb) return -1;
  memcpy(rgb, cv->palette.rgb, sizeof cv->palette.rgb);
  return 0;
}

int tm_palette_builtin(int code, uint8_t *rgb) {
  const uint8_t(*p)[3] = tm_palette16_builtin(code);
  if (!p || !rgb) return -1;
  memcpy(rgb, p, 48);
  return 0;
}

int tm_canvas_cell(const TmCanvas *cv, int x, int y, TmCell *out) {
  if (!cv || !out || (unsigned)x >= (unsigned)cv->grid.columns ||
      (unsigned)y >= (unsigned)cv->grid.rows)
    return -1;
  const size_t i = (size_t)y * (size_t)cv->grid.columns + (size_t)x;
  if (cv->symbols && cv->symbols[i]) {
    out->symbol = cv->symbols[i];
    // The low 24 bits are the colour and the top byte its index: 0x2AFF8000 reads as colour
    // 0xFF8000 with index 42. At depth 24 there is no index, and -1 says so.
    out->fg = cv->fg[i] & 0xFFFFFFu;
    out->bg = cv->bg[i] & 0xFFFFFFu;
    out->fg_index = cv->depth == 24 ? -1 : (int)(cv->fg[i] >> 24);
    out->bg_index = cv->depth == 24 ? -1 : (int)(cv->bg[i] >> 24);
    return 0;
  }
  // A cell of the bytes: its character from code page 437, its colours from the palette.
  const unsigned char ch = cv->grid.characters[i], attr = cv->grid.attributes[i];
  out->symbol = ch ? tm_cp437_code_point(ch) : 0x20;
  // The attribute's colour numbers go through tm_terminal_index first, because the palette is laid
  // out in that order.
  const int f = tm_terminal_index[attr & 15], b = tm_terminal_index[attr >> 4];
  const uint8_t *fr = cv->palette.rgb[f], *br = cv->palette.rgb[b];
  out->fg = (uint32_t)fr[0] << 16 | (uint32_t)fr[1] << 8 | fr[2];
  out->bg = (uint32_t)br[0] << 16 | (uint32_t)br[1] << 8 | br[2];
  out->fg_index = f;
  out->bg_index = b;
  return 0;
}

// Tells whether the fit arrays exist, not whether they are in use: it stays true after a return to
// depth 16 and the ramp. Exports choose their cell reader by it.
bool tm_canvas_has_symbols(const TmCanvas *cv) { return cv && cv->symbols; }
