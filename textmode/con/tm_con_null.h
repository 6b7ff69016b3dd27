// tm_con_null.h -- test hooks of the null console back end (library textmode_null).
// The null back end accepts every operation of tm_con.h and shows nothing. It models a console
// whose own screen is buffer 0; tmcon_create_buffer makes the lowest free buffer 1, 2, ...,
// which goes away with its last handle. Each new handle is the lowest free number, so after a
// reset they come as 0, 1, 2, ... Every call, failed or not, is logged.
#pragma once

#include "textmode/tm_con.h"

// One logged call: the operation's name without the "tmcon_" prefix ("alloc",
// "open_output", "get_cursor", "set_cursor", "create_buffer", "get_info", "set_buffer_size",
// "set_mode", "activate", "write_cells", "set_text_attribute", "close", "set_title",
// "std_output", "set_window", "set_display_mode", "set_cell_form"), the handle it was given
// (or returned, for "open_output", "create_buffer" and "std_output"; TM_CON_INVALID where
// none), its first two integer arguments (cursor: size, visible; buffer size and write:
// columns, rows; mode and attribute: the value; cell form: the form; otherwise 0) and its
// result (handle or 1/0; 1 for "close").
struct TmConNullCall {
  const char *op;
  int handle;
  int a;
  int b;
  int result;
};

// Forgets everything: log, failures, counters, handles, buffers, title. Buffer 0 then has the
// cursor {25, 1}, text attribute 7, and is shown.
void tmcon_null_reset(void);

// Makes every later call of the named operation fail (handles: TM_CON_INVALID, results 0)
// until the next reset. Several operations may fail at once. Returns 0 for an unknown name.
int tmcon_null_fail(const char *op);

// Number of calls logged since the reset (all of them; only the first 4096 are kept).
int tmcon_null_call_count(void);

// The i-th logged call (0-based), or null outside the kept range.
const TmConNullCall *tmcon_null_call(int i);

// The names of the kept calls in order, separated by single spaces, e.g.
// "alloc open_output get_cursor". Valid until the next call into the back end.
const char *tmcon_null_ops(void);

// Number of successful whole-grid writes since the reset.
int tmcon_null_write_count(void);

// A copy of the cells of the last successful write, with its size; null (0 x 0) if none.
const TmConCell *tmcon_null_last_cells(int *columns, int *rows);

// The buffer that the console shows now (0 = its own screen).
int tmcon_null_shown_buffer(void);

// The buffer that an open handle refers to, or -1 for an invalid or closed handle.
int tmcon_null_handle_buffer(TmConHandle h);

// Number of handles handed out and not yet closed.
int tmcon_null_open_handles(void);

// The cursor and the text attribute of a buffer; 0 (out untouched) for a buffer that does not
// exist.
int tmcon_null_buffer_cursor(int buffer, TmConCursor *out);
int tmcon_null_buffer_text_attribute(int buffer, unsigned *out);

// The last title set ("" after a reset).
const char *tmcon_null_title(void);
