// tm_con_memory.cpp -- console back end that keeps the terminal's bytes in memory
#include "textmode/con/tm_con_memory.h"

#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_ansi_local.h"
#include "textmode/tm_con.h"

enum { KIND_NONE, KIND_STD, KIND_CONSOLE, KIND_BUFFER };
enum { SLOT_STD = 0, SLOT_CONSOLE = 1, SLOT_FIRST_BUFFER = 2, SLOT_COUNT = 4 };
enum { TITLE_MAX = 256 };

struct MemSlot {
  int kind;
  TmConCursor cursor;
  unsigned mode;
  TmAnsi enc;
};

struct MemState {
  MemSlot slots[SLOT_COUNT];
  int shown;  // slot of the created buffer on the screen, -1: the terminal's own screen
  int colour_mode;
  int screen_cols, screen_rows;
  int changed_only;
  int cell_form;  // TM_CON_CELLS_*
  int cursor_hidden, wrap_off, title_pushed;
  char title[TITLE_MAX];
  char *out;
  size_t out_len, out_cap;
  size_t frame_at, frame_len;  // the last frame inside out
};

static MemState mem = {
    {}, -1, TMMEM_COLOURS_16, 80, 50, 1, TM_CON_CELLS_AUTO, 0, 0, 0, {0}, 0, 0, 0, 0, 0};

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

static MemSlot *slot_of(TmConHandle h) {
  if (h < 0 || h >= SLOT_COUNT || mem.slots[h].kind == KIND_NONE) return 0;
  return &mem.slots[h];
}

static void open_slot(int i, int kind) {
  MemSlot *s = &mem.slots[i];
  if (s->kind != KIND_NONE) return;
  s->kind = kind;
  s->cursor.size = 25;
  s->cursor.visible = 1;
  s->mode = 3;
  if (kind == KIND_BUFFER) {
    tm_ansi_init(&s->enc, mem.colour_mode);
    s->enc.changed_only = mem.changed_only;
    tm_ansi_set_screen(&s->enc, mem.screen_cols, mem.screen_rows);
  }
}

static int is_on_screen(int i) {
  if (mem.shown >= 0) return i == mem.shown;
  return mem.slots[i].kind == KIND_STD || mem.slots[i].kind == KIND_CONSOLE;
}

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

static void apply_slot(const MemSlot *s) {
  set_cursor_hidden(!s->cursor.visible);
  set_wrap_off(s->kind == KIND_BUFFER && !(s->mode & 2));
}

static void each_buffer(void (*fn)(TmAnsi *)) {
  for (int i = SLOT_FIRST_BUFFER; i < SLOT_COUNT; i++)
    if (mem.slots[i].kind == KIND_BUFFER) fn(&mem.slots[i].enc);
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
  int cw = mem.cell_form == TM_CON_CELLS_WIDE ? 2 : 1;
  if (mem.cell_form == TM_CON_CELLS_AUTO && columns > 0 && mem.screen_cols >= 2 * columns) cw = 2;
  tm_ansi_set_cell_columns(a, cw);
}

static void give_back(void) {
  if (mem.shown >= 0) {
    emit_str(TM_ANSI_SGR_RESET TM_ANSI_PASTE_OFF TM_ANSI_ALT_OFF);
    mem.shown = -1;
  }
  set_wrap_off(0);
  set_cursor_hidden(0);
  if (mem.title_pushed) emit_str(TM_ANSI_TITLE_POP);
  mem.title_pushed = 0;
}

void tmmem_reset(void) {
  for (int i = 0; i < SLOT_COUNT; i++) {
    if (mem.slots[i].kind == KIND_BUFFER) tm_ansi_free(&mem.slots[i].enc);
    mem.slots[i].kind = KIND_NONE;
  }
  free(mem.out);
  memset(&mem, 0, sizeof mem);
  mem.shown = -1;
  mem.colour_mode = TMMEM_COLOURS_16;
  mem.screen_cols = 80;
  mem.screen_rows = 50;
  mem.changed_only = 1;
  mem.cell_form = TM_CON_CELLS_AUTO;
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

int tmmem_buffer_shown(void) { return mem.shown >= 0; }

// ---- the console operations ------------------------------------------------------------------

int tmcon_set_title(const char *title) {
  if (!title) return 0;
  size_t n = 0;
  for (const char *p = title; *p && n + 1 < sizeof mem.title; p++)
    if ((unsigned char)*p >= 0x20 && *p != 0x7F) mem.title[n++] = *p;
  mem.title[n] = 0;
  if (!mem.title_pushed) emit_str(TM_ANSI_TITLE_PUSH);
  mem.title_pushed = 1;
  emit_str("\x1b]2;");
  emit_str(mem.title);
  emit_str("\x07");
  return 1;
}

TmConHandle tmcon_std_output(void) {
  open_slot(SLOT_STD, KIND_STD);
  return SLOT_STD;
}

int tmcon_set_buffer_size(TmConHandle h, int columns, int rows) {
  return slot_of(h) && columns >= 1 && rows >= 1;
}

int tmcon_set_window(TmConHandle h, int left, int top, int right, int bottom) {
  MemSlot *s = slot_of(h);
  if (!s || left < 0 || top < 0 || right < left || bottom < top) return 0;
  // The pretend terminal keeps the size it was given: a resize request changes nothing.
  return 1;
}

int tmcon_set_display_mode(TmConHandle h, int mode) { return slot_of(h) && mode == 1; }

int tmcon_set_cell_form(int form) {
  if (form < TM_CON_CELLS_AUTO || form > TM_CON_CELLS_NARROW) return 0;
  mem.cell_form = form;
  return 1;
}

int tmcon_alloc(void) { return 0; }

TmConHandle tmcon_open_output(void) {
  open_slot(SLOT_CONSOLE, KIND_CONSOLE);
  return SLOT_CONSOLE;
}

int tmcon_get_cursor(TmConHandle h, TmConCursor *out) {
  MemSlot *s = slot_of(h);
  if (!s || !out) return 0;
  *out = s->cursor;
  return 1;
}

int tmcon_set_cursor(TmConHandle h, const TmConCursor *cursor) {
  MemSlot *s = slot_of(h);
  if (!s || !cursor || cursor->size < 1 || cursor->size > 100 ||
      (cursor->visible != 0 && cursor->visible != 1))
    return 0;
  s->cursor = *cursor;
  if (is_on_screen(h)) set_cursor_hidden(!cursor->visible);
  return 1;
}

TmConHandle tmcon_create_buffer(void) {
  for (int i = SLOT_FIRST_BUFFER; i < SLOT_COUNT; i++)
    if (mem.slots[i].kind == KIND_NONE) {
      open_slot(i, KIND_BUFFER);
      return i;
    }
  return TM_CON_INVALID;
}

int tmcon_get_info(TmConHandle h) { return slot_of(h) != 0; }

int tmcon_set_mode(TmConHandle h, unsigned mode) {
  MemSlot *s = slot_of(h);
  if (!s) return 0;
  s->mode = mode & 3;
  if (is_on_screen(h)) apply_slot(s);
  return 1;
}

int tmcon_activate(TmConHandle h) {
  MemSlot *s = slot_of(h);
  if (!s) return 0;
  if (s->kind == KIND_BUFFER) {
    if (mem.shown != h) {
      if (mem.shown < 0) emit_str(TM_ANSI_ALT_ON TM_ANSI_PASTE_ON);
      mem.shown = h;
      apply_slot(s);
      tm_ansi_invalidate(&s->enc);
      apply_form(&s->enc, s->enc.cols);
      const char *bytes;
      size_t n;
      if (tm_ansi_repaint(&s->enc, &bytes, &n) && n) emit(bytes, n);
    }
    return 1;
  }
  if (mem.shown >= 0) emit_str(TM_ANSI_SGR_RESET TM_ANSI_PASTE_OFF TM_ANSI_ALT_OFF);
  mem.shown = -1;
  apply_slot(s);
  return 1;
}

int tmcon_write_cells(TmConHandle h, const TmConCell *cells, int columns, int rows) {
  MemSlot *s = slot_of(h);
  if (!s || s->kind != KIND_BUFFER || !cells || columns < 1 || rows < 1) return 0;
  const char *bytes;
  size_t n;
  apply_form(&s->enc, columns);
  if (!tm_ansi_frame(&s->enc, cells, columns, rows, &bytes, &n)) return 0;
  if (mem.shown != h) {
    tm_ansi_invalidate(&s->enc);
    return 1;
  }
  mem.frame_at = mem.out_len;
  emit(bytes, n);
  mem.frame_len = mem.out_len - mem.frame_at;
  return 1;
}

int tmcon_set_text_attribute(TmConHandle h, unsigned attr) {
  MemSlot *s = slot_of(h);
  (void)attr;
  if (!s) return 0;
  if (s->kind != KIND_BUFFER && mem.shown < 0) emit_str(TM_ANSI_SGR_RESET);
  return 1;
}

void tmcon_close(TmConHandle h) {
  MemSlot *s = slot_of(h);
  if (!s) return;
  if (s->kind == KIND_BUFFER) {
    if (mem.shown == h) {
      emit_str(TM_ANSI_SGR_RESET TM_ANSI_PASTE_OFF TM_ANSI_ALT_OFF);
      mem.shown = -1;
      set_wrap_off(0);
    }
    tm_ansi_free(&s->enc);
  } else if (s->kind == KIND_CONSOLE) {
    give_back();
  }
  s->kind = KIND_NONE;
}
