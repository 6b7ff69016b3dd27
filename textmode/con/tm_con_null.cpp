// tm_con_null.cpp -- the null console back end: accepts everything, shows nothing, records all.
#include "textmode/con/tm_con_null.h"

#include <stdlib.h>
#include <string.h>

enum { MAX_HANDLES = 64, MAX_BUFFERS = 64, MAX_CALLS = 4096, MAX_TITLE = 256 };

struct NullBuffer {
  bool in_use;
  TmConCursor cursor;
  unsigned mode;
  unsigned text_attr;
  int columns, rows;
};

static const char *const OP_NAMES[] = {
    "set_title", "std_output",    "set_buffer_size", "set_window",  "set_display_mode",
    "alloc",     "open_output",   "get_cursor",      "set_cursor",  "create_buffer",
    "get_info",  "set_mode",      "activate",        "write_cells", "set_text_attribute",
    "close",     "set_cell_form",
};
enum { OP_COUNT = sizeof(OP_NAMES) / sizeof(OP_NAMES[0]) };
enum {
  OP_SET_TITLE,
  OP_STD_OUTPUT,
  OP_SET_BUFFER_SIZE,
  OP_SET_WINDOW,
  OP_SET_DISPLAY_MODE,
  OP_ALLOC,
  OP_OPEN_OUTPUT,
  OP_GET_CURSOR,
  OP_SET_CURSOR,
  OP_CREATE_BUFFER,
  OP_GET_INFO,
  OP_SET_MODE,
  OP_ACTIVATE,
  OP_WRITE_CELLS,
  OP_SET_TEXT_ATTRIBUTE,
  OP_CLOSE,
  OP_SET_CELL_FORM
};

static struct {
  bool failing[OP_COUNT];
  int handle_buffer[MAX_HANDLES];  // -1 = free
  NullBuffer buffers[MAX_BUFFERS];
  int shown;
  TmConNullCall calls[MAX_CALLS];
  int call_count;
  int writes;
  TmConCell *last_cells;
  int last_columns, last_rows;
  char title[MAX_TITLE];
  char *ops_text;
} null_con;

static bool null_ready;

static void init_state(void) {
  free(null_con.last_cells);
  free(null_con.ops_text);
  memset(&null_con, 0, sizeof null_con);
  for (int i = 0; i < MAX_HANDLES; ++i) null_con.handle_buffer[i] = -1;
  null_con.buffers[0] = {true, {25, 1}, 0, 7, 80, 25};
  null_con.shown = 0;
  null_ready = true;
}

static void ensure_ready(void) {
  if (!null_ready) init_state();
}

void tmcon_null_reset(void) { init_state(); }

static int record(int op, int handle, int a, int b, int result) {
  if (null_con.call_count < MAX_CALLS)
    null_con.calls[null_con.call_count] = {OP_NAMES[op], handle, a, b, result};
  ++null_con.call_count;
  return result;
}

// The buffer behind a usable handle, or -1.
static int buffer_of(TmConHandle h) {
  if (h < 0 || h >= MAX_HANDLES) return -1;
  return null_con.handle_buffer[h];
}

// The lowest free handle number, so that long test runs never run out.
static TmConHandle new_handle(int buffer) {
  for (TmConHandle h = 0; h < MAX_HANDLES; ++h) {
    if (null_con.handle_buffer[h] < 0) {
      null_con.handle_buffer[h] = buffer;
      return h;
    }
  }
  return TM_CON_INVALID;
}

static bool buffer_referenced(int buffer) {
  for (int h = 0; h < MAX_HANDLES; ++h)
    if (null_con.handle_buffer[h] == buffer) return true;
  return false;
}

int tmcon_null_fail(const char *op) {
  ensure_ready();
  for (int i = 0; i < OP_COUNT; ++i) {
    if (strcmp(OP_NAMES[i], op) == 0) {
      null_con.failing[i] = true;
      return 1;
    }
  }
  return 0;
}

int tmcon_null_call_count(void) {
  ensure_ready();
  return null_con.call_count;
}

const TmConNullCall *tmcon_null_call(int i) {
  ensure_ready();
  if (i < 0 || i >= null_con.call_count || i >= MAX_CALLS) return nullptr;
  return &null_con.calls[i];
}

const char *tmcon_null_ops(void) {
  ensure_ready();
  int kept = null_con.call_count < MAX_CALLS ? null_con.call_count : MAX_CALLS;
  size_t len = 1;
  for (int i = 0; i < kept; ++i) len += strlen(null_con.calls[i].op) + 1;
  free(null_con.ops_text);
  null_con.ops_text = (char *)malloc(len);
  if (!null_con.ops_text) return "";
  char *out = null_con.ops_text;
  *out = '\0';
  for (int i = 0; i < kept; ++i) {
    if (i > 0) *out++ = ' ';
    size_t n = strlen(null_con.calls[i].op);
    memcpy(out, null_con.calls[i].op, n);
    out += n;
    *out = '\0';
  }
  return null_con.ops_text;
}

int tmcon_null_write_count(void) {
  ensure_ready();
  return null_con.writes;
}

const TmConCell *tmcon_null_last_cells(int *columns, int *rows) {
  ensure_ready();
  if (columns) *columns = null_con.last_columns;
  if (rows) *rows = null_con.last_rows;
  return null_con.last_cells;
}

int tmcon_null_shown_buffer(void) {
  ensure_ready();
  return null_con.shown;
}

int tmcon_null_handle_buffer(TmConHandle h) {
  ensure_ready();
  return buffer_of(h);
}

int tmcon_null_open_handles(void) {
  ensure_ready();
  int n = 0;
  for (int i = 0; i < MAX_HANDLES; ++i)
    if (null_con.handle_buffer[i] >= 0) ++n;
  return n;
}

static bool buffer_exists(int buffer) {
  return buffer >= 0 && buffer < MAX_BUFFERS && null_con.buffers[buffer].in_use;
}

int tmcon_null_buffer_cursor(int buffer, TmConCursor *out) {
  ensure_ready();
  if (!buffer_exists(buffer)) return 0;
  *out = null_con.buffers[buffer].cursor;
  return 1;
}

int tmcon_null_buffer_text_attribute(int buffer, unsigned *out) {
  ensure_ready();
  if (!buffer_exists(buffer)) return 0;
  *out = null_con.buffers[buffer].text_attr;
  return 1;
}

const char *tmcon_null_title(void) {
  ensure_ready();
  return null_con.title;
}

// ---- The seam's operations ----

int tmcon_set_title(const char *title) {
  ensure_ready();
  if (null_con.failing[OP_SET_TITLE] || !title)
    return record(OP_SET_TITLE, TM_CON_INVALID, 0, 0, 0);
  strncpy(null_con.title, title, MAX_TITLE - 1);
  null_con.title[MAX_TITLE - 1] = '\0';
  return record(OP_SET_TITLE, TM_CON_INVALID, 0, 0, 1);
}

TmConHandle tmcon_std_output(void) {
  ensure_ready();
  TmConHandle h = null_con.failing[OP_STD_OUTPUT] ? TM_CON_INVALID : new_handle(0);
  return record(OP_STD_OUTPUT, h, 0, 0, h);
}

int tmcon_set_buffer_size(TmConHandle h, int columns, int rows) {
  ensure_ready();
  int b = buffer_of(h);
  if (null_con.failing[OP_SET_BUFFER_SIZE] || b < 0 || columns <= 0 || rows <= 0)
    return record(OP_SET_BUFFER_SIZE, h, columns, rows, 0);
  null_con.buffers[b].columns = columns;
  null_con.buffers[b].rows = rows;
  return record(OP_SET_BUFFER_SIZE, h, columns, rows, 1);
}

int tmcon_set_window(TmConHandle h, int left, int top, int right, int bottom) {
  ensure_ready();
  (void)right;
  (void)bottom;
  int ok = !null_con.failing[OP_SET_WINDOW] && buffer_of(h) >= 0;
  return record(OP_SET_WINDOW, h, left, top, ok);
}

int tmcon_set_display_mode(TmConHandle h, int mode) {
  ensure_ready();
  int ok = !null_con.failing[OP_SET_DISPLAY_MODE] && buffer_of(h) >= 0;
  return record(OP_SET_DISPLAY_MODE, h, mode, 0, ok);
}

int tmcon_set_cell_form(int form) {
  ensure_ready();
  int ok = !null_con.failing[OP_SET_CELL_FORM] && form >= TM_CON_CELLS_AUTO &&
           form <= TM_CON_CELLS_NARROW;
  return record(OP_SET_CELL_FORM, TM_CON_INVALID, form, 0, ok);
}

int tmcon_alloc(void) {
  ensure_ready();
  return record(OP_ALLOC, TM_CON_INVALID, 0, 0, null_con.failing[OP_ALLOC] ? 0 : 1);
}

TmConHandle tmcon_open_output(void) {
  ensure_ready();
  TmConHandle h = null_con.failing[OP_OPEN_OUTPUT] ? TM_CON_INVALID : new_handle(null_con.shown);
  return record(OP_OPEN_OUTPUT, h, 0, 0, h);
}

int tmcon_get_cursor(TmConHandle h, TmConCursor *out) {
  ensure_ready();
  int b = buffer_of(h);
  if (null_con.failing[OP_GET_CURSOR] || b < 0 || !out) return record(OP_GET_CURSOR, h, 0, 0, 0);
  *out = null_con.buffers[b].cursor;
  return record(OP_GET_CURSOR, h, out->size, out->visible, 1);
}

int tmcon_set_cursor(TmConHandle h, const TmConCursor *cursor) {
  ensure_ready();
  int b = buffer_of(h);
  int size = cursor ? cursor->size : 0, visible = cursor ? cursor->visible : 0;
  if (null_con.failing[OP_SET_CURSOR] || b < 0 || !cursor)
    return record(OP_SET_CURSOR, h, size, visible, 0);
  null_con.buffers[b].cursor = *cursor;
  return record(OP_SET_CURSOR, h, size, visible, 1);
}

TmConHandle tmcon_create_buffer(void) {
  ensure_ready();
  TmConHandle h = TM_CON_INVALID;
  if (!null_con.failing[OP_CREATE_BUFFER]) {
    for (int b = 1; b < MAX_BUFFERS; ++b) {
      if (!null_con.buffers[b].in_use) {
        h = new_handle(b);
        if (h != TM_CON_INVALID) null_con.buffers[b] = {true, {25, 1}, 0, 7, 80, 25};
        break;
      }
    }
  }
  return record(OP_CREATE_BUFFER, h, 0, 0, h);
}

int tmcon_get_info(TmConHandle h) {
  ensure_ready();
  int ok = !null_con.failing[OP_GET_INFO] && buffer_of(h) >= 0;
  return record(OP_GET_INFO, h, 0, 0, ok);
}

int tmcon_set_mode(TmConHandle h, unsigned mode) {
  ensure_ready();
  int b = buffer_of(h);
  if (null_con.failing[OP_SET_MODE] || b < 0) return record(OP_SET_MODE, h, (int)mode, 0, 0);
  null_con.buffers[b].mode = mode;
  return record(OP_SET_MODE, h, (int)mode, 0, 1);
}

int tmcon_activate(TmConHandle h) {
  ensure_ready();
  int b = buffer_of(h);
  if (null_con.failing[OP_ACTIVATE] || b < 0) return record(OP_ACTIVATE, h, 0, 0, 0);
  null_con.shown = b;
  return record(OP_ACTIVATE, h, 0, 0, 1);
}

int tmcon_write_cells(TmConHandle h, const TmConCell *cells, int columns, int rows) {
  ensure_ready();
  if (null_con.failing[OP_WRITE_CELLS] || buffer_of(h) < 0 || !cells || columns <= 0 || rows <= 0)
    return record(OP_WRITE_CELLS, h, columns, rows, 0);
  size_t count = (size_t)columns * (size_t)rows;
  TmConCell *copy = (TmConCell *)realloc(null_con.last_cells, count * sizeof(TmConCell));
  if (!copy) return record(OP_WRITE_CELLS, h, columns, rows, 0);
  memcpy(copy, cells, count * sizeof(TmConCell));
  null_con.last_cells = copy;
  null_con.last_columns = columns;
  null_con.last_rows = rows;
  ++null_con.writes;
  return record(OP_WRITE_CELLS, h, columns, rows, 1);
}

int tmcon_set_text_attribute(TmConHandle h, unsigned attr) {
  ensure_ready();
  int b = buffer_of(h);
  if (null_con.failing[OP_SET_TEXT_ATTRIBUTE] || b < 0)
    return record(OP_SET_TEXT_ATTRIBUTE, h, (int)attr, 0, 0);
  null_con.buffers[b].text_attr = attr;
  return record(OP_SET_TEXT_ATTRIBUTE, h, (int)attr, 0, 1);
}

void tmcon_close(TmConHandle h) {
  ensure_ready();
  int b = buffer_of(h);
  if (b >= 0) {
    null_con.handle_buffer[h] = -1;
    // A created buffer goes with its last handle; the console's own screen stays.
    if (b != 0 && !buffer_referenced(b)) null_con.buffers[b].in_use = false;
  }
  record(OP_CLOSE, h, 0, 0, 1);
}
