// tm_ansi.cpp -- the frame encoder: console cells to xterm bytes, full paints and changed cells
#include "textmode/internal/tm_ansi_local.h"
#include "textmode/internal/tm_palette_local.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// The console palette, the terminal's numbers for its colours and code page 437 come from
// tm_palette.cpp, shared with the canvas exports.

// Worst case of one cell: a cursor position (14), both colours in 24 bits (36), a glyph drawn
// twice (6). Beyond the cells a frame has synchronized output (16), the cursor's way home (3)
// and the 16 bytes that a piece's copy may write past its end.
enum { CELL_BYTES_MAX = 64, FRAME_BYTES_EXTRA = 128 };

static const char SYNC_BEGIN[] = "\x1b[?2026h";
static const char SYNC_END[] = "\x1b[?2026l";

void tm_ansi_init(TmAnsi *a, int colour_mode) {
  memset(a, 0, sizeof *a);
  a->colour_mode = colour_mode == TM_ANSI_COLOURS_24 ? TM_ANSI_COLOURS_24 : TM_ANSI_COLOURS_16;
  a->changed_only = 1;
  a->screen_cols = 80;
  a->screen_rows = 50;
  a->cell_cols = 1;
  tm_ansi_invalidate(a);
}

void tm_ansi_free(TmAnsi *a) {
  free(a->ch);
  free(a->attr);
  free(a->out);
  a->ch = a->attr = 0;
  a->out = 0;
  a->cells_cap = a->out_cap = 0;
  a->cols = a->rows = 0;
  a->valid = 0;
}

void tm_ansi_invalidate(TmAnsi *a) {
  a->valid = 0;
  a->fg = a->bg = -1;
  a->cur_x = a->cur_y = -1;
}

void tm_ansi_set_colour_mode(TmAnsi *a, int colour_mode) {
  int mode = colour_mode == TM_ANSI_COLOURS_24 ? TM_ANSI_COLOURS_24 : TM_ANSI_COLOURS_16;
  if (mode != a->colour_mode) {
    a->colour_mode = mode;
    tm_ansi_invalidate(a);
  }
}

void tm_ansi_set_screen(TmAnsi *a, int columns, int rows) {
  if (columns < 1) columns = 1;
  if (rows < 1) rows = 1;
  if (columns != a->screen_cols || rows != a->screen_rows) {
    a->screen_cols = columns;
    a->screen_rows = rows;
    tm_ansi_invalidate(a);
  }
}

void tm_ansi_set_cell_columns(TmAnsi *a, int columns) {
  const int cols = columns == 2 ? 2 : 1;
  if (cols != a->cell_cols) {
    a->cell_cols = cols;
    tm_ansi_invalidate(a);
  }
}

int tm_ansi_colour_mode_for(const char *colorterm) {
  if (colorterm && (!strcasecmp(colorterm, "truecolor") || !strcasecmp(colorterm, "24bit")))
    return TM_ANSI_COLOURS_24;
  return TM_ANSI_COLOURS_16;
}

// ---- byte writers: the output buffer is sized for the worst case before a frame starts ----
// (every cell's worst case, and FRAME_BYTES_EXTRA beyond, so that the fixed-size copies below
// may write up to 16 bytes past what they keep).

static char *put_str(char *p, const char *s, size_t n) {
  memcpy(p, s, n);
  return p + n;
}

static char *put_uint(char *p, unsigned v) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}

// What the frames are made of, worked out once: each character's glyph in UTF-8, once and twice
// (the wide form), and each colour's SGR parameters (no introducer, no final byte) per colour
// mode, foreground and background.
struct Piece {
  unsigned char len;
  char text[16];
};
struct AnsiTables {
  Piece glyph[2][256];     // [wide][character]
  Piece colour[2][2][16];  // [24-bit][background][console colour]
};
static AnsiTables tables;
static bool tables_ready = false;

static Piece glyph_piece(unsigned char ch) {
  Piece g;
  memset(&g, 0, sizeof g);
  // Character 0 is a blank.
  g.len = (unsigned char)tm_utf8_put(tm_cp437_code_point(ch), g.text);
  return g;
}

static Piece colour_piece(int mode, int colour, int bg) {
  Piece c;
  memset(&c, 0, sizeof c);
  char *p = c.text;
  if (mode == TM_ANSI_COLOURS_24) {
    p = put_str(p, bg ? "48;2;" : "38;2;", 5);
    p = put_uint(p, tm_console_rgb[colour][0]);
    *p++ = ';';
    p = put_uint(p, tm_console_rgb[colour][1]);
    *p++ = ';';
    p = put_uint(p, tm_console_rgb[colour][2]);
  } else {
    int idx = tm_terminal_index[colour];
    unsigned base = idx < 8 ? (bg ? 40u : 30u) : (bg ? 100u : 90u);
    p = put_uint(p, base + (unsigned)(idx & 7));
  }
  c.len = (unsigned char)(p - c.text);
  return c;
}

static const AnsiTables &ansi_tables(void) {
  if (!tables_ready) {
    for (int ch = 0; ch < 256; ++ch) {
      const Piece one = glyph_piece((unsigned char)ch);
      Piece two = one;
      memcpy(two.text + one.len, one.text, one.len);
      two.len = (unsigned char)(2 * one.len);
      tables.glyph[0][ch] = one;
      tables.glyph[1][ch] = two;
    }
    for (int m = 0; m < 2; ++m)
      for (int bg = 0; bg < 2; ++bg)
        for (int c = 0; c < 16; ++c)
          tables.colour[m][bg][c] =
              colour_piece(m ? TM_ANSI_COLOURS_24 : TM_ANSI_COLOURS_16, c, bg);
    tables_ready = true;
  }
  return tables;
}

// Whole 16 bytes copied, only len kept.
static inline char *put_piece(char *p, const Piece &piece) {
  memcpy(p, piece.text, 16);
  return p + piece.len;
}

// The terminal's state while a frame is encoded, in local variables so that the byte stores
// (which may alias anything) do not make the compiler reload it after every byte.
struct Term {
  int fg, bg;        // colours the terminal draws with, -1 unknown
  int cur_x, cur_y;  // cursor, -1 unknown
  int screen_cols;
  int cw;                     // terminal columns per cell
  const Piece (*colour)[16];  // this mode's colour pieces, [background][colour]
  const Piece *glyph;         // this form's glyphs
};

// Sends only the colours that differ from what the terminal draws with now.
static inline char *put_attr(Term &t, char *p, unsigned char attr) {
  int fg = attr & 15, bg = attr >> 4;
  int need_fg = fg != t.fg, need_bg = bg != t.bg;
  if (!need_fg && !need_bg) return p;
  *p++ = '\x1b';
  *p++ = '[';
  if (need_fg) p = put_piece(p, t.colour[0][fg]);
  if (need_fg && need_bg) *p++ = ';';
  if (need_bg) p = put_piece(p, t.colour[1][bg]);
  *p++ = 'm';
  t.fg = fg;
  t.bg = bg;
  return p;
}

// Moves the cursor to screen cell (x, y), 0-based, with the shortest of: nothing, a forward
// step on the same row, or an absolute position.
static inline char *put_move(Term &t, char *p, int x, int y) {
  if (t.cur_y == y && t.cur_x == x) return p;
  *p++ = '\x1b';
  *p++ = '[';
  if (t.cur_y == y && t.cur_x >= 0 && t.cur_x < x) {
    int n = x - t.cur_x;
    if (n > 1) p = put_uint(p, (unsigned)n);
    *p++ = 'C';
  } else {
    if (y > 0) p = put_uint(p, (unsigned)(y + 1));
    if (x > 0) {
      *p++ = ';';
      p = put_uint(p, (unsigned)(x + 1));
    }
    *p++ = 'H';
  }
  t.cur_x = x;
  t.cur_y = y;
  return p;
}

static inline char *put_cell(Term &t, char *p, unsigned char ch, unsigned char attr) {
  p = put_attr(t, p, attr);
  p = put_piece(p, t.glyph[ch]);
  // At the last column the cursor stays put (or waits to wrap): its position is then unknown.
  t.cur_x += t.cw;
  if (t.cur_x >= t.screen_cols) t.cur_x = -1;
  return p;
}

// Cells ch[0..n-1], attr[0..n-1] side by side from the cursor on. The cursor is moved on once:
// only a run's last cell can reach the screen's last column (nothing is sent past it).
static inline char *put_run(Term &t, char *p, const unsigned char *ch, const unsigned char *attr,
                            int n) {
  for (int i = 0; i < n; i++) {
    p = put_attr(t, p, attr[i]);
    p = put_piece(p, t.glyph[ch[i]]);
  }
  t.cur_x += n * t.cw;
  if (t.cur_x >= t.screen_cols) t.cur_x = -1;
  return p;
}

// n columns of the black stage from screen cell (x, y) on: blanks in colour 0 on colour 0,
// written as cells rather than erased, since a terminal without background-colour erase (GNU
// screen) erases in its own default colour. The foreground is fixed too, so that the stage's
// cells are the same however the frame before left the colours.
static inline char *put_stage(Term &t, char *p, int x, int y, int n) {
  if (n <= 0) return p;
  p = put_move(t, p, x, y);
  p = put_attr(t, p, 0x00);
  memset(p, ' ', (size_t)n);
  p += n;
  t.cur_x += n;
  if (t.cur_x >= t.screen_cols) t.cur_x = -1;
  return p;
}

static int reserve(TmAnsi *a, int columns, int rows) {
  size_t cells = (size_t)columns * (size_t)rows;
  if (cells > a->cells_cap) {
    unsigned char *ch = (unsigned char *)malloc(cells);
    unsigned char *attr = (unsigned char *)malloc(cells);
    if (!ch || !attr) {
      free(ch);
      free(attr);
      return 0;
    }
    free(a->ch);
    free(a->attr);
    a->ch = ch;
    a->attr = attr;
    a->cells_cap = cells;
    a->cols = a->rows = 0;
    a->valid = 0;
  }
  const int fit_cols = a->screen_cols / a->cell_cols;
  int vis_cols = columns < fit_cols ? columns : fit_cols;
  int vis_rows = rows < a->screen_rows ? rows : a->screen_rows;
  // A full paint also writes the stage: every screen cell the picture leaves, and a move and a
  // colour a row.
  size_t need = (size_t)vis_cols * (size_t)vis_rows * CELL_BYTES_MAX +
                (size_t)a->screen_cols * (size_t)a->screen_rows +
                (size_t)a->screen_rows * 2 * CELL_BYTES_MAX + FRAME_BYTES_EXTRA;
  if (need > a->out_cap) {
    char *out = (char *)malloc(need);
    if (!out) return 0;
    free(a->out);
    a->out = out;
    a->out_cap = need;
  }
  return 1;
}

// Encodes the shadow against the new cells (or paints it all when full is set) and stores the
// new cells in the shadow. cells may be null for a repaint of the shadow itself.
//
// Each row goes in pieces of up to 64 cells: first the new cells go into the shadow and a bit
// mask records which of them changed, then the changed cells are sent a run at a time, found
// by counting bits rather than by a branch per cell (whether a cell changed is as unpredictable
// as the picture), so that a frame in which nearly everything changed costs no more than a
// full paint; a piece with many runs goes as one span (SPAN_RUNS). Before a run, a gap of up
// to 3 unchanged cells in the current colours on the same row is resent instead of moving the
// cursor; otherwise the cursor moves.
// A piece of a row with this many runs of changed cells or more is sent as one span from its
// first changed cell to its last: cursor moves between short runs cost about as many bytes as
// the cells they skip, and their decisions more time than sending those cells.
enum { SPAN_RUNS = 3 };

static size_t encode(TmAnsi *a, const TmConCell *cells, int columns, int rows, int full) {
  const int cw = a->cell_cols;
  const int width = columns * cw;  // the picture's width in terminal columns
  const int fit_cols = a->screen_cols / cw;
  const int vis_cols = columns < fit_cols ? columns : fit_cols;
  const int vis_rows = rows < a->screen_rows ? rows : a->screen_rows;
  const int off_x = a->screen_cols > width ? (a->screen_cols - width) / 2 : 0;
  const int off_y = a->screen_rows > rows ? (a->screen_rows - rows) / 2 : 0;
  const AnsiTables &tab = ansi_tables();
  Term t;
  t.colour = tab.colour[a->colour_mode == TM_ANSI_COLOURS_24 ? 1 : 0];
  t.glyph = tab.glyph[cw == 2 ? 1 : 0];
  t.cw = cw;
  t.screen_cols = a->screen_cols;
  char *p = a->out;
  p = put_str(p, SYNC_BEGIN, sizeof SYNC_BEGIN - 1);
  char *body = p;
  if (full) tm_ansi_invalidate(a);
  t.fg = a->fg;
  t.bg = a->bg;
  t.cur_x = a->cur_x;
  t.cur_y = a->cur_y;
  unsigned char *const sh_ch = a->ch, *const sh_attr = a->attr;
  // The stage around the picture is black, whatever the terminal's own background: a full
  // paint writes it as blank cells in colour 0, the rows above the picture first.
  const int pic_end_x = off_x + vis_cols * cw;
  if (full)
    for (int sy = 0; sy < off_y; sy++) p = put_stage(t, p, 0, sy, a->screen_cols);

  for (int y = 0; y < rows; y++) {
    const size_t row = (size_t)y * (size_t)columns;
    const int sy = off_y + y;
    const bool visible_row = y < vis_rows;
    if (full && visible_row) p = put_stage(t, p, 0, sy, off_x);
    for (int x0 = 0; x0 < columns; x0 += 64) {
      const int x1 = columns - x0 < 64 ? columns : x0 + 64;
      // The new cells into the shadow, and which of them changed.
      uint64_t changed = 0;
      if (cells) {
        for (int x = x0; x < x1; x++) {
          const size_t i = row + (size_t)x;
          const unsigned char ch = cells[i].ch, attr = (unsigned char)(cells[i].attr & 0xFF);
          changed |= (uint64_t)((ch != sh_ch[i]) | (attr != sh_attr[i])) << (x - x0);
          sh_ch[i] = ch;
          sh_attr[i] = attr;
        }
      }
      if (!visible_row || x0 >= vis_cols) continue;
      const int vis_end = vis_cols < x1 ? vis_cols : x1;
      if (full) {
        for (int x = x0; x < vis_end; x++) {
          const size_t i = row + (size_t)x;
          p = put_move(t, p, off_x + x * cw, sy);
          p = put_cell(t, p, sh_ch[i], sh_attr[i]);
        }
        continue;
      }
      if (vis_end - x0 < 64) changed &= ((uint64_t)1 << (vis_end - x0)) - 1;
      if (changed && __builtin_popcountll(changed & ~(changed << 1)) >= SPAN_RUNS) {
        const int first = __builtin_ctzll(changed), last = 63 - __builtin_clzll(changed);
        const uint64_t upto_last = last == 63 ? ~(uint64_t)0 : ((uint64_t)1 << (last + 1)) - 1;
        changed = upto_last & ~(((uint64_t)1 << first) - 1);
      }
      while (changed) {
        // A run of changed cells x .. e - 1.
        const int first = __builtin_ctzll(changed);
        const uint64_t from_run = changed >> first;
        const int len = ~from_run == 0 ? 64 - first : __builtin_ctzll(~from_run);
        changed = len + first >= 64 ? 0 : changed & ~((((uint64_t)1 << len) - 1) << first);
        const int x = x0 + first, e = x + len;
        const int sx = off_x + x * cw;
        // A short gap in the current colours costs less as its own characters than as a move:
        // up to three columns, so three cells of one column or one of two. Only a gap of the
        // picture's own cells: a cursor on the stage (home, left of a centred picture) moves.
        if (t.cur_y == sy && t.cur_x >= off_x && (t.cur_x - off_x) % cw == 0 && sx > t.cur_x &&
            sx - t.cur_x <= 3) {
          const int gap = (sx - t.cur_x) / cw;
          const unsigned char now = (unsigned char)((t.bg << 4) | t.fg);
          bool gap_ok = true;
          for (int g = gap; g > 0 && gap_ok; g--) gap_ok = sh_attr[row + (size_t)(x - g)] == now;
          if (gap_ok)
            for (int g = gap; g > 0; g--)
              p = put_cell(t, p, sh_ch[row + (size_t)(x - g)], sh_attr[row + (size_t)(x - g)]);
        }
        p = put_move(t, p, sx, sy);
        p = put_run(t, p, sh_ch + row + x, sh_attr + row + x, e - x);
      }
    }
    // Beside the picture, and a column a clipped wide cell leaves over.
    if (full && visible_row) p = put_stage(t, p, pic_end_x, sy, a->screen_cols - pic_end_x);
  }
  if (full)
    for (int sy = off_y + vis_rows; sy < a->screen_rows; sy++)
      p = put_stage(t, p, 0, sy, a->screen_cols);
  // The cursor waits in the top-left cell: a terminal made smaller keeps its cursor's row on the
  // screen, and some (xterm, st) drop top lines of both screens for it, the user's own text
  // among them, when it is further down.
  if (p != body) p = put_move(t, p, 0, 0);
  a->fg = t.fg;
  a->bg = t.bg;
  a->cur_x = t.cur_x;
  a->cur_y = t.cur_y;
  a->cols = columns;
  a->rows = rows;
  a->valid = 1;
  if (p == body) return 0;
  p = put_str(p, SYNC_END, sizeof SYNC_END - 1);
  return (size_t)(p - a->out);
}

int tm_ansi_frame(TmAnsi *a, const TmConCell *cells, int columns, int rows, const char **bytes,
                  size_t *length) {
  if (columns < 1 || rows < 1 || !cells) return 0;
  if (!reserve(a, columns, rows)) return 0;
  int full = !a->valid || !a->changed_only || columns != a->cols || rows != a->rows;
  *length = encode(a, cells, columns, rows, full);
  *bytes = a->out;
  return 1;
}

int tm_ansi_repaint(TmAnsi *a, const char **bytes, size_t *length) {
  *bytes = a->out;
  *length = 0;
  if (a->cols < 1 || a->rows < 1) return 1;
  if (!reserve(a, a->cols, a->rows)) return 0;
  *length = encode(a, 0, a->cols, a->rows, 1);
  *bytes = a->out;
  return 1;
}
