// tm_con_null.cpp -- the null console back end: accepts everything, shows nothing, keeps what a
// test checks.
#include "textmode/con/tm_con_null.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Records console calls in one static record that the query functions read back. An open stores
// its request before deciding whether to succeed, a write needs a shown display and replaces the
// kept grid, and a close ends only the shown and taken states.
static struct {
  int fail_open;
  int taken, shown;
  int opens, writes;
  int cell_form;
  TmConDisplay display;
  int displayed;  // display holds a tmcon_open's record
  char title[256];
  TmConCell *last_cells;
  int last_columns, last_rows;
} null_con;

void tmcon_null_reset(void) {
  // Freed first, since the memset wipes the only pointer to the cells; pointers handed out by
  // tmcon_null_last_cells die here.
  free(null_con.last_cells);
  memset(&null_con, 0, sizeof null_con);
}

void tmcon_null_fail_open(int fail) { null_con.fail_open = fail ? 1 : 0; }

int tmcon_null_taken(void) { return null_con.taken; }

int tmcon_null_shown(void) { return null_con.shown; }

int tmcon_null_cursor_visible(void) { return !null_con.shown; }

int tmcon_null_open_count(void) { return null_con.opens; }

const TmConDisplay *tmcon_null_display(void) {
  return null_con.displayed ? &null_con.display : nullptr;
}

const char *tmcon_null_title(void) { return null_con.title; }

int tmcon_null_cell_form(void) { return null_con.cell_form; }

int tmcon_null_write_count(void) { return null_con.writes; }

const TmConCell *tmcon_null_last_cells(int *columns, int *rows) {
  if (columns) *columns = null_con.last_columns;
  if (rows) *rows = null_con.last_rows;
  return null_con.last_cells;
}

int tmcon_open(const TmConDisplay *display) {
  ++null_con.opens;
  null_con.taken = 1;
  if (!display) return 0;
  null_con.display = *display;
  null_con.displayed = 1;
  if (display->title) {
    snprintf(null_con.title, sizeof null_con.title, "%s", display->title);
    // Points the record at the copy, cut to 255 characters, so it doesn't depend on the caller's
    // string after the call.
    null_con.display.title = null_con.title;
  }
  if (null_con.fail_open || display->columns < 1 || display->rows < 1) return 0;
  null_con.shown = 1;
  return 1;
}

int tmcon_write(const TmConCell *cells, int columns, int rows) {
  if (!null_con.shown || !cells || columns < 1 || rows < 1) return 0;
  const size_t count = (size_t)columns * (size_t)rows;
  // Only the cell count matters for the allocation: going from 80 x 50 to 50 x 80 keeps the
  // 4000-cell block. The first write sees 0 and allocates.
  if (count != (size_t)null_con.last_columns * (size_t)null_con.last_rows) {
    TmConCell *copy = (TmConCell *)realloc(null_con.last_cells, count * sizeof(TmConCell));
    // The previous grid and its size stay intact, and the write isn't counted.
    if (!copy) return 0;
    null_con.last_cells = copy;
  }
  memcpy(null_con.last_cells, cells, count * sizeof(TmConCell));
  null_con.last_columns = columns;
  null_con.last_rows = rows;
  ++null_con.writes;
  return 1;
}

void tmcon_close(void) {
  null_con.shown = 0;
  null_con.taken = 0;
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CELLS_AUTO || form > TM_CELLS_NARROW) return 0;
  null_con.cell_form = form;
  return 1;
}
