// tm_con_term.cpp -- console back end for xterm-compatible terminals (POSIX, /dev/tty)
//
// How the display maps onto a terminal:
//   the display                   the alternate screen, with bracketed paste, no autowrap and
//                                 no output processing, the cursor hidden (DECTCEM)
//   title, window size, full      OSC 2 (pushed, popped at the end), XTWINOPS 8 and 10
//   screen
//   a cell                        one terminal column, or two where the terminal's cells are
//                                 tall (the wide form)
// Everything goes to /dev/tty, never to a redirected standard output. tmcon_close gives the
// terminal back as it was found; the session (tm_term.cpp) does the same on every other exit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "textmode/internal/tm_ansi_local.h"
#include "textmode/internal/tm_term_local.h"
#include "textmode/tm_con.h"

static struct {
  int taken;       // tmcon_open found the terminal: the cursor hidden, maybe the display shown
  int shown;       // the display (the alternate screen) is on the terminal
  int cols, rows;  // the grid, in cells
  TmAnsi enc;      // the display's encoder, while shown
} con;
static int cell_form = TM_CELLS_AUTO;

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
  if (cell_form != TM_CELLS_AUTO) return cell_form == TM_CELLS_WIDE ? 2 : 1;
  int w, h;
  if (!tmterm_cell_pixels(&w, &h)) return 2;
  return h * h > 2 * w * w ? 2 : 1;
}

// The form for the terminal's size now: the wide form needs the room for it unless it is
// forced; without it the picture is drawn a column a cell, and the hint asks for the room.
static void update_screen_size(void) {
  int cols, rows;
  tmterm_size(&cols, &rows);
  const int want = wanted_cell_columns();
  const int cw = want == 2 && (cell_form == TM_CELLS_WIDE || cols >= 2 * con.cols) ? 2 : 1;
  tm_ansi_set_screen(&con.enc, cols, rows);
  tm_ansi_set_cell_columns(&con.enc, cw);
  note_screen_size(cols, rows, con.cols * want, con.rows);
}

static void set_title(const char *title) {
  snprintf(small.title, sizeof small.title, "%s", title);
  small.titled = 1;
  small.noted = 0;
  tmterm_set_title(title);
}

int tmcon_open(const TmConDisplay *display) {
  if (!display || display->columns < 1 || display->rows < 1 || con.taken) return 0;
  if (display->title) set_title(display->title);
  if (tmterm_fd() < 0) return 0;
  con.cols = display->columns;
  con.rows = display->rows;
  if (display->size_window) {
    tmterm_request_size(con.cols * wanted_cell_columns(), con.rows);
    if (display->full_screen) tmterm_request_fullscreen();
  }
  con.taken = 1;
  tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 1);
  tm_ansi_init(&con.enc, tm_ansi_colour_mode_for(getenv("COLORTERM")));

  // What the terminal has to say about its cells and its background, before the display
  // (asked once; the window's sizing may have asked already).
  int cell_w, cell_h;
  tmterm_cell_pixels(&cell_w, &cell_h);
  tmterm_hold_signals();
  tmterm_set_mode(TMTERM_RAW_INPUT, 1);
  tmterm_set_mode(TMTERM_ALT_SCREEN | TMTERM_PASTE | TMTERM_STAGE, 1);
  con.shown = 1;
  tmterm_set_mode(TMTERM_WRAP_OFF, 1);
  tmterm_set_mode(TMTERM_RAW_OUTPUT, 1);
  // A blank display at once, as on a console.
  tmterm_take_events();
  update_screen_size();
  tm_ansi_invalidate(&con.enc);
  const char *bytes;
  size_t n;
  if (tm_ansi_repaint(&con.enc, &bytes, &n) && n && !tmterm_write(bytes, n))
    tm_ansi_invalidate(&con.enc);
  tmterm_release_signals();
  return 1;
}

int tmcon_write(const TmConCell *cells, int columns, int rows) {
  if (!con.shown || !cells || columns < 1 || rows < 1) return 0;
  const char *bytes;
  size_t n;
  tmterm_hold_signals();
  int events = tmterm_take_events();
  if (events & TMTERM_EV_RESIZED) update_screen_size();
  // A window made smaller and then as large again between two frames has lost what fell
  // outside although its size is the same, so every resize repaints, as a return from a stop.
  if (events & (TMTERM_EV_RESIZED | TMTERM_EV_RESUMED)) tm_ansi_invalidate(&con.enc);
  // A terminal that has not taken the last frame whole yet gets no new one: this frame is
  // skipped, and the shadow still says what the screen shows once that frame is through. Frames
  // go out whole or not at all, and the show goes on at its own pace meanwhile.
  if (!tmterm_ready()) {
    tmterm_release_signals();
    return 1;
  }
  int ok = tm_ansi_frame(&con.enc, cells, columns, rows, &bytes, &n);
  if (ok && n) ok = tmterm_write(bytes, n);
  // A frame that did not get through whole leaves the screen unknown.
  if (!ok) tm_ansi_invalidate(&con.enc);
  tmterm_release_signals();
  return ok;
}

void tmcon_close(void) {
  if (!con.taken) return;
  tmterm_hold_signals();
  if (con.shown) {
    // Frames the terminal has not taken are of no use once their screen goes: dropped, they
    // cannot hold up the way back to the main screen.
    tmterm_discard();
    con.shown = 0;
    tmterm_set_mode(TMTERM_ALT_SCREEN | TMTERM_PASTE | TMTERM_STAGE, 0);
    tmterm_set_mode(TMTERM_WRAP_OFF | TMTERM_RAW_OUTPUT, 0);
    tm_ansi_free(&con.enc);
  }
  tmterm_release_signals();
  // The main screen keeps the user's colours: the console's white on black is the terminal's
  // own text colour, which giving the terminal back restores.
  tmterm_write(TM_ANSI_SGR_RESET, sizeof TM_ANSI_SGR_RESET - 1);
  tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 0);
  con.taken = 0;
  tmterm_give_back();
  report_small_screen();
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CELLS_AUTO || form > TM_CELLS_NARROW) return 0;
  cell_form = form;
  if (con.shown) update_screen_size();
  return 1;
}
