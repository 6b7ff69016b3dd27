// test_term_screen.h -- a terminal screen for tests: libvterm fed with our bytes, read back cell
// by cell and compared with a console grid the way a user would see it.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vterm.h>

#include "textmode/tm_con.h"

// What each console colour number must look like on a terminal. In 16-colour mode: the
// terminal palette entry by name (console blue 1 is the terminal's blue 4, console red 4 the
// terminal's red 1, ...). In 24-bit mode: the classic console colours.
static const int TERM_PALETTE_INDEX[16] = {
    0 /*black*/,     4 /*blue*/,        2 /*green*/,     6 /*cyan*/,
    1 /*red*/,       5 /*magenta*/,     3 /*brown*/,     7 /*light gray*/,
    8 /*dark gray*/, 12 /*lt blue*/,    10 /*lt green*/, 14 /*lt cyan*/,
    9 /*lt red*/,    13 /*lt magenta*/, 11 /*yellow*/,   15 /*white*/};
static const uint8_t CONSOLE_COLOURS[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},  {128, 0, 0}, {128, 0, 128},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},    {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255}};

// The glyph a console character shows: 0 and space are blank; a few code page 437 characters.
static inline uint32_t console_glyph(unsigned char ch) {
  switch (ch) {
    case 0: return ' ';
    case 0xB0: return 0x2591;
    case 0xDB: return 0x2588;
    case 0x82: return 0x00E9;
    case 0x01: return 0x263A;
    default: return ch;
  }
}

struct TermScreen {
  VTerm *vt;
  VTermScreen *screen;
  int cols, rows;
  int cursor_visible;
  int altscreen;
  std::string title;
  std::string pending;  // the start of a UTF-8 character not yet fed
};

static int term_screen_prop(VTermProp prop, VTermValue *val, void *user) {
  TermScreen *t = (TermScreen *)user;
  if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible = val->boolean;
  if (prop == VTERM_PROP_ALTSCREEN) t->altscreen = val->boolean;
  if (prop == VTERM_PROP_TITLE && val->string) t->title = val->string;
  return 1;
}

// altscreen 0: a terminal without the alternate screen, which ignores the requests for it.
static inline void term_screen_open(TermScreen *t, int cols, int rows, int altscreen = 1) {
  static VTermScreenCallbacks cb;
  memset(&cb, 0, sizeof cb);
  cb.settermprop = term_screen_prop;
  t->vt = vterm_new(rows, cols);
  t->cols = cols;
  t->rows = rows;
  t->cursor_visible = 1;
  t->altscreen = 0;
  t->title.clear();
  t->pending.clear();
  vterm_set_utf8(t->vt, 1);
  t->screen = vterm_obtain_screen(t->vt);
  vterm_screen_set_callbacks(t->screen, &cb, t);
  vterm_screen_enable_altscreen(t->screen, altscreen);
  vterm_screen_reset(t->screen, 1);
}

static inline void term_screen_close(TermScreen *t) {
  if (t->vt) vterm_free(t->vt);
  t->vt = 0;
}

// Feeds bytes as they come from a pty, in pieces. This libvterm turns a UTF-8 character split
// across two writes into U+FFFD, so an unfinished character waits for the next piece.
static inline void term_screen_feed(TermScreen *t, const char *bytes, size_t n) {
  t->pending.append(bytes, n);
  size_t end = t->pending.size(), keep = 0;
  for (size_t back = 1; back <= 3 && back <= end; back++) {
    unsigned char b = (unsigned char)t->pending[end - back];
    if ((b & 0xC0) == 0x80) continue;
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  if (end > keep) vterm_input_write(t->vt, t->pending.data(), end - keep);
  t->pending.erase(0, end - keep);
}

static inline void term_screen_resize(TermScreen *t, int cols, int rows) {
  vterm_set_size(t->vt, rows, cols);
  t->cols = cols;
  t->rows = rows;
}

static inline VTermScreenCell term_screen_cell(const TermScreen *t, int x, int y) {
  VTermScreenCell c;
  VTermPos pos;
  pos.row = y;
  pos.col = x;
  memset(&c, 0, sizeof c);
  vterm_screen_get_cell(t->screen, pos, &c);
  return c;
}

static inline uint32_t term_cell_char(const VTermScreenCell &c) {
  return c.chars[0] ? c.chars[0] : ' ';
}

// Whether a terminal colour shows console colour n in the given mode (16 or 24).
static inline bool term_colour_is(const VTermColor &col, int n, int mode) {
  if (mode == 24)
    return VTERM_COLOR_IS_RGB(&col) && col.rgb.red == CONSOLE_COLOURS[n][0] &&
           col.rgb.green == CONSOLE_COLOURS[n][1] && col.rgb.blue == CONSOLE_COLOURS[n][2];
  return VTERM_COLOR_IS_INDEXED(&col) && col.indexed.idx == TERM_PALETTE_INDEX[n];
}

// Compares the screen with a grid placed at (off_x, off_y), clipped to the screen, each cell
// drawn as cw equal columns (1, or 2 in the wide form), and checks that every screen cell
// outside it is blank on the black stage (console colour 0). Returns "" or the first
// difference.
static inline std::string term_screen_diff(const TermScreen *t, const TmConCell *cells, int cols,
                                           int rows, int mode, int off_x, int off_y, int cw = 1) {
  char msg[200];
  for (int y = 0; y < t->rows; y++)
    for (int x = 0; x < t->cols; x++) {
      VTermScreenCell c = term_screen_cell(t, x, y);
      int gx = x - off_x, gy = y - off_y;
      // Only whole cells are drawn: a column left over at a clipped edge is stage.
      const bool in_grid = gx >= 0 && gy >= 0 && gx < cols * cw && gy < rows &&
                           off_x + (gx / cw + 1) * cw <= t->cols;
      if (in_grid) {
        const TmConCell &g = cells[gy * cols + gx / cw];
        int fg = g.attr & 15, bg = (g.attr >> 4) & 15;
        if (term_cell_char(c) != console_glyph(g.ch) || !term_colour_is(c.fg, fg, mode) ||
            !term_colour_is(c.bg, bg, mode) || c.width != 1) {
          snprintf(msg, sizeof msg,
                   "screen (%d,%d) grid (%d,%d) column %d: got U+%04X fg type %d idx %d bg type "
                   "%d idx %d; want ch %d attr 0x%02X",
                   x, y, gx / cw, gy, gx % cw, term_cell_char(c), c.fg.type, c.fg.indexed.idx,
                   c.bg.type, c.bg.indexed.idx, g.ch, g.attr);
          return msg;
        }
      } else if (term_cell_char(c) != ' ' || !term_colour_is(c.bg, 0, mode)) {
        snprintf(msg, sizeof msg, "stage (%d,%d) not blank black: U+%04X bg type %d", x, y,
                 term_cell_char(c), c.bg.type);
        return msg;
      }
    }
  return "";
}

// The text of one screen row, trailing blanks removed (ASCII only; others as '?').
static inline std::string term_screen_row(const TermScreen *t, int y) {
  std::string s;
  for (int x = 0; x < t->cols; x++) {
    uint32_t ch = term_cell_char(term_screen_cell(t, x, y));
    s += ch < 128 ? (char)ch : '?';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
