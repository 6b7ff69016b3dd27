// tm_con_memory.cpp -- console back end that keeps the terminal's bytes in memory
#include "textmode/con/tm_con_memory.h"

#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_ansi_local.h"
#include "textmode/tm_con.h"

enum { TITLE_MAX = 256 };

struct MemState {
  int taken;  // a display was opened and not yet given back
  int shown;  // the display is on the screen (the alternate screen)
  TmAnsi enc;
  int colour_mode;
  int screen_cols, screen_rows;
  int changed_only;
  int cell_form;  // TM_CELLS_*
  int cursor_hidden, wrap_off, title_pushed;
  char title[TITLE_MAX];
  char *out;
  size_t out_len, out_cap;
  size_t frame_at, frame_len;  // the last frame inside out
};

static MemState mem = {0, 0, {}, TMMEM_COLOURS_16, 80, 50, 1, TM_CELLS_AUTO, 0, 0, 0, {0}, 0, 0,
                       0, 0, 0};

static void emit(const char *bytes, size_t n) {
  if (mem.out_len + n > mem.out_cap) {
    size_t cap = mem.out_cap ? mem.out_cap : 65536;
    while (cap < mem.out_len + n) cap *= 2;
    char *grown = (char *)realloc(mem.out, cap);
    if (!grown) return;  // output lost, as on a terminal that went away
    mem.out = grown;
    mem.out_cap = cap;
  }
  memcpy(mem.out + mem.out_len, bytes, n);
  mem.out_len += n;
}

static void emit_str(const char *s) { emit(s, strlen(s)); }

static void set_cursor_hidden(int hidden) {
  if (hidden == mem.cursor_hidden) return;
  mem.cursor_hidden = hidden;
  emit_str(hidden ? TM_ANSI_CURSOR_HIDE : TM_ANSI_CURSOR_SHOW);
}

static void set_wrap_off(int off) {
  if (off == mem.wrap_off) return;
  mem.wrap_off = off;
  emit_str(off ? TM_ANSI_WRAP_OFF : TM_ANSI_WRAP_ON);
}

// The display's encoder, when there is one.
static void each_buffer(void (*fn)(TmAnsi *)) {
  if (mem.taken) fn(&mem.enc);
}

static void apply_settings(TmAnsi *a) {
  tm_ansi_set_colour_mode(a, mem.colour_mode);
  tm_ansi_set_screen(a, mem.screen_cols, mem.screen_rows);
  if (a->changed_only != mem.changed_only) {
    a->changed_only = mem.changed_only;
    tm_ansi_invalidate(a);
  }
}

// Terminal columns per cell for a grid `columns` wide. The pretend terminal's cells are taken
// to be twice as tall as wide, as nearly every terminal font's are: the automatic form is the
// wide one where the screen has room for it.
static void apply_form(TmAnsi *a, int columns) {
  int cw = mem.cell_form == TM_CELLS_WIDE ? 2 : 1;
  if (mem.cell_form == TM_CELLS_AUTO && columns > 0 && mem.screen_cols >= 2 * columns) cw = 2;
  tm_ansi_set_cell_columns(a, cw);
}

void tmmem_reset(void) {
  if (mem.taken) tm_ansi_free(&mem.enc);
  free(mem.out);
  memset(&mem, 0, sizeof mem);
  mem.colour_mode = TMMEM_COLOURS_16;
  mem.screen_cols = 80;
  mem.screen_rows = 50;
  mem.changed_only = 1;
  mem.cell_form = TM_CELLS_AUTO;
}

void tmmem_set_colour_mode(int mode) {
  mem.colour_mode = mode == TMMEM_COLOURS_24 ? TMMEM_COLOURS_24 : TMMEM_COLOURS_16;
  each_buffer(apply_settings);
}

void tmmem_set_screen_size(int columns, int rows) {
  mem.screen_cols = columns < 1 ? 1 : columns;
  mem.screen_rows = rows < 1 ? 1 : rows;
  each_buffer(apply_settings);
  // As on a terminal, a resize that ends at the same size may still have cut the screen.
  each_buffer(tm_ansi_invalidate);
}

void tmmem_set_changed_only(int on) {
  mem.changed_only = on ? 1 : 0;
  each_buffer(apply_settings);
}

void tmmem_invalidate(void) { each_buffer(tm_ansi_invalidate); }

const char *tmmem_output(size_t *length) {
  *length = mem.out_len;
  return mem.out ? mem.out : "";
}

void tmmem_clear_output(void) {
  mem.out_len = 0;
  mem.frame_at = mem.frame_len = 0;
}

const char *tmmem_last_frame(size_t *length) {
  *length = mem.frame_len;
  return mem.out && mem.frame_len ? mem.out + mem.frame_at : "";
}

const char *tmmem_title(void) { return mem.title; }

int tmmem_buffer_shown(void) { return mem.shown; }

// ---- the console operations ------------------------------------------------------------------
// The bytes are those of the terminal back end for the same steps: the title pushed and set,
// the cursor hidden, the alternate screen with bracketed paste, no wrap, the display painted;
// at the end the main screen, wrap, the terminal's colours, the cursor and the title back.

static void set_title(const char *title) {
  size_t n = 0;
  for (const char *p = title; *p && n + 1 < sizeof mem.title; p++)
    if ((unsigned char)*p >= 0x20 && *p != 0x7F) mem.title[n++] = *p;
  mem.title[n] = 0;
  if (!mem.title_pushed) emit_str(TM_ANSI_TITLE_PUSH);
  mem.title_pushed = 1;
  emit_str("\x1b]2;");
  emit_str(mem.title);
  emit_str("\x07");
}

int tmcon_open(const TmConDisplay *display) {
  if (!display || display->columns < 1 || display->rows < 1 || mem.taken) return 0;
  // The pretend terminal keeps the size it was given: the window and full-screen requests
  // change nothing.
  if (display->title) set_title(display->title);
  set_cursor_hidden(1);
  mem.taken = 1;
  tm_ansi_init(&mem.enc, mem.colour_mode);
  mem.enc.changed_only = mem.changed_only;
  tm_ansi_set_screen(&mem.enc, mem.screen_cols, mem.screen_rows);
  emit_str(TM_ANSI_ALT_ON TM_ANSI_PASTE_ON);
  mem.shown = 1;
  set_wrap_off(1);
  tm_ansi_invalidate(&mem.enc);
  apply_form(&mem.enc, mem.enc.cols);
  const char *bytes;
  size_t n;
  if (tm_ansi_repaint(&mem.enc, &bytes, &n) && n) emit(bytes, n);
  return 1;
}

int tmcon_write(const TmConCell *cells, int columns, int rows) {
  if (!mem.shown || !cells || columns < 1 || rows < 1) return 0;
  const char *bytes;
  size_t n;
  apply_form(&mem.enc, columns);
  if (!tm_ansi_frame(&mem.enc, cells, columns, rows, &bytes, &n)) return 0;
  mem.frame_at = mem.out_len;
  emit(bytes, n);
  mem.frame_len = mem.out_len - mem.frame_at;
  return 1;
}

void tmcon_close(void) {
  if (!mem.taken) return;
  if (mem.shown) {
    emit_str(TM_ANSI_SGR_RESET TM_ANSI_PASTE_OFF TM_ANSI_ALT_OFF);
    mem.shown = 0;
  }
  set_wrap_off(0);
  tm_ansi_free(&mem.enc);
  mem.taken = 0;
  // The main screen keeps the user's colours: the console's white on black is the terminal's
  // own text colour.
  emit_str(TM_ANSI_SGR_RESET);
  set_cursor_hidden(0);
  if (mem.title_pushed) emit_str(TM_ANSI_TITLE_POP);
  mem.title_pushed = 0;
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CELLS_AUTO || form > TM_CELLS_NARROW) return 0;
  mem.cell_form = form;
  return 1;
}
