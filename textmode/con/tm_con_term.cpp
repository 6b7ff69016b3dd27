// tm_con_term.cpp -- console back end for xterm-compatible terminals (POSIX, /dev/tty)
//
// How the console's notions map onto a terminal:
//   "CONOUT$" / the standard output's buffer   the controlling terminal's main screen
//   a created screen buffer                     the alternate screen, shown when activated
//   console mode 0                              no autowrap, no output processing
//   cursor visibility                           DECTCEM (the terminal has one cursor)
//   title, window size, full screen             OSC 2 (pushed/popped), XTWINOPS 8 and 10
//   a console cell                              one terminal column, or two where the
//                                               terminal's cells are tall (the wide form)
// Everything goes to /dev/tty, never to a redirected standard output. Closing "CONOUT$" gives the
// terminal back as it was found; the session (tm_term.cpp) does the same on every other exit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_ansi_local.h"
#include "textmode/tm_con.h"
#include "textmode/internal/tm_term_local.h"

enum { KIND_NONE, KIND_STD, KIND_CONSOLE, KIND_BUFFER };
enum { SLOT_STD = 0, SLOT_CONSOLE = 1, SLOT_FIRST_BUFFER = 2, SLOT_COUNT = 4 };
enum { MODE_PROCESSED = 1, MODE_WRAP = 2, MODE_USER = -1 };

struct ConSlot {
  int kind;
  TmConCursor cursor;
  int mode;        // console mode bits, or MODE_USER: the terminal's modes as the user has them
  int cols, rows;  // buffer size as set
  TmAnsi enc;      // buffers only
};

static ConSlot slots[SLOT_COUNT];
static int shown = -1;  // slot of the buffer on the screen; -1: the terminal's own screen
static int cell_form = TM_CON_CELLS_AUTO;

static ConSlot *slot_of(TmConHandle h) {
  if (h < 0 || h >= SLOT_COUNT || slots[h].kind == KIND_NONE) return 0;
  return &slots[h];
}

static void open_slot(int i, int kind) {
  if (slots[i].kind != KIND_NONE) return;
  slots[i].kind = kind;
  slots[i].cursor.size = 25;
  slots[i].cursor.visible = 1;
  slots[i].mode = kind == KIND_BUFFER ? MODE_PROCESSED | MODE_WRAP : MODE_USER;
  slots[i].cols = 80;
  slots[i].rows = 50;
}

// The terminal's screen is the user's own unless a created buffer is shown.
static int is_on_screen(int i) {
  if (shown >= 0) return i == shown;
  return slots[i].kind == KIND_STD || slots[i].kind == KIND_CONSOLE;
}

static void apply_slot(const ConSlot *s) {
  tmterm_set_mode(TMTERM_CURSOR_HIDDEN, !s->cursor.visible);
  if (s->mode == MODE_USER) {
    tmterm_set_mode(TMTERM_WRAP_OFF | TMTERM_RAW_OUTPUT, 0);
  } else {
    tmterm_set_mode(TMTERM_WRAP_OFF, !(s->mode & MODE_WRAP));
    tmterm_set_mode(TMTERM_RAW_OUTPUT, !(s->mode & MODE_PROCESSED));
  }
}

// A terminal smaller than the picture shows its top-left part. The user is told: in the title
// while it lasts, and in one line on standard error once the terminal is given back, when it
// was still too small at the end (a window made large enough, or full screen, during the show
// has the room).
static struct {
  char title[256];                         // the title as the program set it
  int titled;                              // a title was set
  int noted;                               // the title carries the size note
  int noted_cols, noted_rows, noted_need;  // the sizes it says
  int cols, rows;                          // the size seen last, when too small (else 0 x 0)
  int need_cols, need_rows;
} small;

static void note_screen_size(int cols, int rows, int need_cols, int need_rows) {
  const int too_small = cols < need_cols || rows < need_rows;
  small.cols = too_small ? cols : 0;
  small.rows = too_small ? rows : 0;
  small.need_cols = need_cols;
  small.need_rows = need_rows;
  if (!small.titled) return;
  // The note follows the size while it lasts.
  if (too_small == small.noted &&
      (!too_small ||
       (small.noted_cols == cols && small.noted_rows == rows && small.noted_need == need_cols)))
    return;
  small.noted = too_small;
  small.noted_cols = cols;
  small.noted_rows = rows;
  small.noted_need = need_cols;
  if (!too_small) {
    tmterm_set_title(small.title);
    return;
  }
  char noted[320];
  snprintf(noted, sizeof noted, "%s [terminal %dx%d, needs %dx%d]", small.title, cols, rows,
           need_cols, need_rows);
  tmterm_set_title(noted);
}

static void report_small_screen(void) {
  if (small.cols == 0 && small.rows == 0) return;
  // On a line of its own: what the program wrote during the show may end mid-line.
  fprintf(stderr,
          "\nThe terminal was %d x %d cells; the picture needs %d x %d.\n"
          "Make the window that large (a smaller font helps it fit the screen).\n",
          small.cols, small.rows, small.need_cols, small.need_rows);
  small.cols = small.rows = 0;
}

// Terminal columns per console cell that the form asks for here: in the automatic form, two
// where the terminal's cells are tall enough that two columns come nearer a square than one
// (taller than sqrt(2) times their width), and where the terminal does not say, since nearly
// every terminal font's cells are about twice as tall as wide.
static int wanted_cell_columns(void) {
  if (cell_form != TM_CON_CELLS_AUTO) return cell_form == TM_CON_CELLS_WIDE ? 2 : 1;
  int w, h;
  if (!tmterm_cell_pixels(&w, &h)) return 2;
  return h * h > 2 * w * w ? 2 : 1;
}

// The form for the terminal's size now: the wide form needs the room for it unless it is
// forced; without it the picture is drawn a column a cell, and the hint asks for the room.
static void update_screen_size(ConSlot *s) {
  int cols, rows;
  tmterm_size(&cols, &rows);
  const int want = wanted_cell_columns();
  const int cw = want == 2 && (cell_form == TM_CON_CELLS_WIDE || cols >= 2 * s->cols) ? 2 : 1;
  tm_ansi_set_screen(&s->enc, cols, rows);
  tm_ansi_set_cell_columns(&s->enc, cw);
  note_screen_size(cols, rows, s->cols * want, s->rows);
}

int tmcon_set_title(const char *title) {
  if (!title) return 0;
  snprintf(small.title, sizeof small.title, "%s", title);
  small.titled = 1;
  small.noted = 0;
  return tmterm_set_title(title);
}

TmConHandle tmcon_std_output(void) {
  if (tmterm_fd() < 0) return TM_CON_INVALID;
  open_slot(SLOT_STD, KIND_STD);
  return SLOT_STD;
}

int tmcon_set_buffer_size(TmConHandle h, int columns, int rows) {
  ConSlot *s = slot_of(h);
  if (!s || columns < 1 || rows < 1) return 0;
  s->cols = columns;
  s->rows = rows;
  return 1;
}

int tmcon_set_window(TmConHandle h, int left, int top, int right, int bottom) {
  ConSlot *s = slot_of(h);
  if (!s || left < 0 || top < 0 || right < left || bottom < top) return 0;
  if (s->kind == KIND_BUFFER) return 1;  // a window onto a buffer that is not the terminal's
  return tmterm_request_size((right - left + 1) * wanted_cell_columns(), bottom - top + 1);
}

int tmcon_set_display_mode(TmConHandle h, int mode) {
  ConSlot *s = slot_of(h);
  if (!s || mode != 1) return 0;
  return tmterm_request_fullscreen();
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CON_CELLS_AUTO || form > TM_CON_CELLS_NARROW) return 0;
  cell_form = form;
  for (int i = SLOT_FIRST_BUFFER; i < SLOT_COUNT; i++)
    if (slots[i].kind == KIND_BUFFER) update_screen_size(&slots[i]);
  return 1;
}

int tmcon_alloc(void) {
  // A process either has its controlling terminal already or cannot be given one here.
  return 0;
}

TmConHandle tmcon_open_output(void) {
  if (tmterm_fd() < 0) return TM_CON_INVALID;
  open_slot(SLOT_CONSOLE, KIND_CONSOLE);
  return SLOT_CONSOLE;
}

int tmcon_get_cursor(TmConHandle h, TmConCursor *out) {
  ConSlot *s = slot_of(h);
  if (!s || !out) return 0;
  *out = s->cursor;
  return 1;
}

int tmcon_set_cursor(TmConHandle h, const TmConCursor *cursor) {
  ConSlot *s = slot_of(h);
  if (!s || !cursor || cursor->size < 1 || cursor->size > 100 ||
      (cursor->visible != 0 && cursor->visible != 1))
    return 0;
  s->cursor = *cursor;
  if (is_on_screen(h)) tmterm_set_mode(TMTERM_CURSOR_HIDDEN, !cursor->visible);
  return 1;
}

TmConHandle tmcon_create_buffer(void) {
  if (tmterm_fd() < 0) return TM_CON_INVALID;
  for (int i = SLOT_FIRST_BUFFER; i < SLOT_COUNT; i++) {
    if (slots[i].kind != KIND_NONE) continue;
    open_slot(i, KIND_BUFFER);
    tm_ansi_init(&slots[i].enc, tm_ansi_colour_mode_for(getenv("COLORTERM")));
    return i;
  }
  return TM_CON_INVALID;
}

int tmcon_get_info(TmConHandle h) { return slot_of(h) != 0; }

int tmcon_set_mode(TmConHandle h, unsigned mode) {
  ConSlot *s = slot_of(h);
  if (!s) return 0;
  s->mode = (int)(mode & (MODE_PROCESSED | MODE_WRAP));
  if (is_on_screen(h)) apply_slot(s);
  return 1;
}

int tmcon_activate(TmConHandle h) {
  ConSlot *s = slot_of(h);
  if (!s) return 0;
  if (s->kind == KIND_BUFFER) {
    // What the terminal has to say about its cells and its background, before the show's
    // screen (asked once; a console window set-up may have asked already).
    int cell_w, cell_h;
    tmterm_cell_pixels(&cell_w, &cell_h);
    tmterm_hold_signals();
    tmterm_set_mode(TMTERM_RAW_INPUT, 1);
    tmterm_set_mode(TMTERM_ALT_SCREEN | TMTERM_PASTE | TMTERM_STAGE, 1);
    shown = h;
    apply_slot(s);
    // What the buffer already holds appears at once, as on a console.
    tmterm_take_events();
    update_screen_size(s);
    tm_ansi_invalidate(&s->enc);
    const char *bytes;
    size_t n;
    if (tm_ansi_repaint(&s->enc, &bytes, &n) && n && !tmterm_write(bytes, n))
      tm_ansi_invalidate(&s->enc);
    tmterm_release_signals();
    return 1;
  }
  tmterm_hold_signals();
  // Frames the terminal has not taken are of no use once their screen goes: dropped, they
  // cannot hold up the way back to the main screen.
  if (shown >= 0) tmterm_discard();
  shown = -1;
  tmterm_set_mode(TMTERM_ALT_SCREEN | TMTERM_PASTE | TMTERM_STAGE, 0);
  apply_slot(s);
  tmterm_release_signals();
  return 1;
}

int tmcon_write_cells(TmConHandle h, const TmConCell *cells, int columns, int rows) {
  ConSlot *s = slot_of(h);
  if (!s || s->kind != KIND_BUFFER || !cells || columns < 1 || rows < 1) return 0;
  const char *bytes;
  size_t n;
  if (shown != h) {
    // Kept for when the buffer is shown.
    int ok = tm_ansi_frame(&s->enc, cells, columns, rows, &bytes, &n);
    tm_ansi_invalidate(&s->enc);
    return ok;
  }
  tmterm_hold_signals();
  int events = tmterm_take_events();
  if (events & TMTERM_EV_RESIZED) update_screen_size(s);
  // A window made smaller and then as large again between two frames has lost what fell
  // outside although its size is the same, so every resize repaints, as a return from a stop.
  if (events & (TMTERM_EV_RESIZED | TMTERM_EV_RESUMED)) tm_ansi_invalidate(&s->enc);
  // A terminal that has not taken the last frame whole yet gets no new one: this frame is
  // skipped, and the shadow still says what the screen shows once that frame is through. Frames
  // go out whole or not at all, and the show goes on at its own pace meanwhile.
  if (!tmterm_ready()) {
    tmterm_release_signals();
    return 1;
  }
  int ok = tm_ansi_frame(&s->enc, cells, columns, rows, &bytes, &n);
  if (ok && n) ok = tmterm_write(bytes, n);
  // A frame that did not get through whole leaves the screen unknown.
  if (!ok) tm_ansi_invalidate(&s->enc);
  tmterm_release_signals();
  return ok;
}

int tmcon_set_text_attribute(TmConHandle h, unsigned attr) {
  ConSlot *s = slot_of(h);
  (void)attr;
  if (!s) return 0;
  // The terminal's own screen keeps the user's colours: the console's white on black is the
  // terminal's default text, which giving the terminal back restores.
  if (s->kind != KIND_BUFFER && shown < 0)
    tmterm_write(TM_ANSI_SGR_RESET, sizeof TM_ANSI_SGR_RESET - 1);
  return 1;
}

void tmcon_close(TmConHandle h) {
  ConSlot *s = slot_of(h);
  if (!s) return;
  if (s->kind == KIND_BUFFER) {
    if (shown == h && slots[SLOT_CONSOLE].kind != KIND_NONE) {
      tmcon_activate(SLOT_CONSOLE);
    } else if (shown == h) {
      tmterm_discard();
      shown = -1;
      tmterm_set_mode(TMTERM_ALT_SCREEN | TMTERM_PASTE | TMTERM_STAGE, 0);
    }
    tm_ansi_free(&s->enc);
  } else if (s->kind == KIND_CONSOLE) {
    shown = -1;
    tmterm_give_back();
    report_small_screen();
  }
  s->kind = KIND_NONE;
}
