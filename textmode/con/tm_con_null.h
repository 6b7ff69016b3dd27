// tm_con_null.h -- test hooks of the null console back end (library textmode_null).
// The null back end accepts every operation of tm_con.h and shows nothing. It models a console
// with a screen of its own, whose cursor tmcon_open hides and tmcon_close shows again, and
// keeps what a test needs to check what the user would have seen.
#pragma once

#include "textmode/tm_con.h"

// Forgets everything: nothing open, no failure asked for, counters 0, title "", cell form
// TM_CELLS_AUTO.
void tmcon_null_reset(void);

// 1: every later tmcon_open fails (nothing shown, nothing taken) until the next reset or a
// call with 0.
void tmcon_null_fail_open(int fail);

// 1 between a tmcon_open (whatever its result) and the tmcon_close that gives the console back:
// something is left to give back.
int tmcon_null_taken(void);

// 1 while a display is shown (a tmcon_open that succeeded, not yet closed).
int tmcon_null_shown(void);

// 1 while the console's own cursor is visible (hidden while a display is shown).
int tmcon_null_cursor_visible(void);

// Number of tmcon_open calls since the reset, failed or not.
int tmcon_null_open_count(void);

// What the last tmcon_open asked for (title copied; null when none was given); null before any.
const TmConDisplay *tmcon_null_display(void);

// The last title set ("" after a reset).
const char *tmcon_null_title(void);

// The cell form last set.
int tmcon_null_cell_form(void);

// Number of successful whole-grid writes since the reset.
int tmcon_null_write_count(void);

// A copy of the cells of the last successful write, with its size; null (0 x 0) if none.
const TmConCell *tmcon_null_last_cells(int *columns, int *rows);
