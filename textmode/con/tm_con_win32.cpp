// tm_con_win32.cpp -- console back end for the Win32 console (kernel32, the ANSI forms)
//
// Each operation is the console call of the same name; handles of the seam index a small table
// of Win32 handles. The buffer of standard output belongs to the process, not to us: closing
// its handle forgets it and leaves the Win32 handle open.
//
// A console cell stands for a square of the picture, and a console font's cells are about twice
// as tall as wide (Consolas, Cascadia, the 8 x 16 raster font). Where the font is that tall,
// each cell of the seam is drawn as two console cells side by side, the character twice in its
// colours: buffer sizes, windows and writes are all twice as wide (160 x 50 for the grid). The
// user's font and every other setting of the console are left as they are.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>

#include "textmode/tm_con.h"
#include "textmode/con/tm_con_win32.h"

enum { SLOT_COUNT = 8 };

struct ConSlot {
  HANDLE handle;  // null: free
  int owned;      // 1: ours to close
};

static ConSlot slots[SLOT_COUNT];
static HANDLE shown_handle;  // the buffer last made active through this back end
static int cell_form = TM_CON_CELLS_AUTO;
static int cell_columns;  // console cells per cell of the seam, 1 or 2; 0: not decided yet

// The cells of a whole-grid write in the console's layout, kept between frames: the array grows
// to the largest grid written and is never taken again for a grid of the same size.
static CHAR_INFO *cell_buffer;
static size_t cell_capacity;

static HANDLE handle_of(TmConHandle h) {
  if (h < 0 || h >= SLOT_COUNT) return nullptr;
  return slots[h].handle;
}

static TmConHandle new_slot(HANDLE handle, int owned) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return TM_CON_INVALID;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    if (slots[i].handle) continue;
    slots[i].handle = handle;
    slots[i].owned = owned;
    return i;
  }
  if (owned) CloseHandle(handle);
  return TM_CON_INVALID;
}

// Console cells per cell, decided once from the console's font (through any of its buffers):
// two where its cells are taller than sqrt(2) times their width, so that two side by side come
// nearer a square than one, and where the console does not say.
static int columns_per_cell(HANDLE con) {
  if (cell_columns) return cell_columns;
  if (cell_form != TM_CON_CELLS_AUTO) {
    cell_columns = cell_form == TM_CON_CELLS_WIDE ? 2 : 1;
    return cell_columns;
  }
  CONSOLE_FONT_INFOEX font;
  font.cbSize = sizeof font;
  cell_columns = 2;
  if (con && GetCurrentConsoleFontEx(con, FALSE, &font) && font.dwFontSize.X > 0 &&
      font.dwFontSize.Y > 0) {
    const long w = font.dwFontSize.X, h = font.dwFontSize.Y;
    cell_columns = h * h > 2 * w * w ? 2 : 1;
  }
  return cell_columns;
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CON_CELLS_AUTO || form > TM_CON_CELLS_NARROW) return 0;
  cell_form = form;
  cell_columns = 0;
  return 1;
}

int tmcon_win32_cell_columns(void) { return cell_columns ? cell_columns : 1; }

int tmcon_set_title(const char *title) {
  if (!title) return 0;
  return SetConsoleTitleA(title) != 0;
}

TmConHandle tmcon_std_output(void) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // The same buffer asked for again gets the same handle, so asking never runs out of slots.
  for (int i = 0; i < SLOT_COUNT; ++i)
    if (slots[i].handle && !slots[i].owned && slots[i].handle == out) return i;
  return new_slot(out, 0);
}

int tmcon_set_buffer_size(TmConHandle h, int columns, int rows) {
  HANDLE out = handle_of(h);
  if (!out || columns < 1 || rows < 1 || columns > 0x3FFF || rows > 0x7FFF) return 0;
  columns *= columns_per_cell(out);
  // A buffer cannot be smaller than its window (a fresh console's window is wider than 80
  // columns): the window is first shrunk to fit inside the new size, then the buffer is sized.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    SMALL_RECT w = info.srWindow;
    const int width = w.Right - w.Left + 1, height = w.Bottom - w.Top + 1;
    if (width > columns || height > rows) {
      SMALL_RECT fit;
      fit.Left = 0;
      fit.Top = 0;
      fit.Right = (SHORT)((width < columns ? width : columns) - 1);
      fit.Bottom = (SHORT)((height < rows ? height : rows) - 1);
      SetConsoleWindowInfo(out, TRUE, &fit);
    }
  }
  COORD size;
  size.X = (SHORT)columns;
  size.Y = (SHORT)rows;
  return SetConsoleScreenBufferSize(out, size) != 0;
}

int tmcon_set_window(TmConHandle h, int left, int top, int right, int bottom) {
  HANDLE out = handle_of(h);
  if (!out || left < 0 || top < 0 || right < left || bottom < top || right > 0x3FFE ||
      bottom > 0x7FFF)
    return 0;
  const int cw = columns_per_cell(out);
  SMALL_RECT r;
  r.Left = (SHORT)(left * cw);
  r.Top = (SHORT)top;
  r.Right = (SHORT)((right + 1) * cw - 1);
  r.Bottom = (SHORT)bottom;
  return SetConsoleWindowInfo(out, TRUE, &r) != 0;
}

int tmcon_set_display_mode(TmConHandle h, int mode) {
  HANDLE out = handle_of(h);
  if (!out) return 0;
  // Looked up at run time: older kernels and the newer console host do not offer it.
  typedef BOOL(WINAPI * SetDisplayMode)(HANDLE, DWORD, PCOORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return 0;
  FARPROC proc = GetProcAddress(kernel, "SetConsoleDisplayMode");
  if (!proc || IsBadCodePtr(proc)) return 0;
  SetDisplayMode set_mode;
  // Function pointers of different types convert only through this cast; the type is the one
  // the console exports.
  set_mode = reinterpret_cast<SetDisplayMode>(reinterpret_cast<void (*)(void)>(proc));
  COORD new_size;
  return set_mode(out, (DWORD)mode, &new_size) != 0;
}

int tmcon_alloc(void) { return AllocConsole() != 0; }

TmConHandle tmcon_open_output(void) {
  HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return new_slot(out, 1);
}

int tmcon_get_cursor(TmConHandle h, TmConCursor *out) {
  HANDLE con = handle_of(h);
  CONSOLE_CURSOR_INFO info;
  if (!con || !out || !GetConsoleCursorInfo(con, &info)) return 0;
  out->size = (int)info.dwSize;
  out->visible = info.bVisible ? 1 : 0;
  return 1;
}

int tmcon_set_cursor(TmConHandle h, const TmConCursor *cursor) {
  HANDLE con = handle_of(h);
  if (!con || !cursor || cursor->size < 1 || cursor->size > 100) return 0;
  CONSOLE_CURSOR_INFO info;
  info.dwSize = (DWORD)cursor->size;
  info.bVisible = cursor->visible ? TRUE : FALSE;
  return SetConsoleCursorInfo(con, &info) != 0;
}

TmConHandle tmcon_create_buffer(void) {
  HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  return new_slot(buffer, 1);
}

int tmcon_get_info(TmConHandle h) {
  HANDLE con = handle_of(h);
  CONSOLE_SCREEN_BUFFER_INFO info;
  return con && GetConsoleScreenBufferInfo(con, &info) != 0;
}

int tmcon_set_mode(TmConHandle h, unsigned mode) {
  HANDLE con = handle_of(h);
  return con && SetConsoleMode(con, (DWORD)mode) != 0;
}

int tmcon_activate(TmConHandle h) {
  HANDLE con = handle_of(h);
  if (!con || !SetConsoleActiveScreenBuffer(con)) return 0;
  shown_handle = con;
  return 1;
}

int tmcon_write_cells(TmConHandle h, const TmConCell *cells, int columns, int rows) {
  HANDLE con = handle_of(h);
  if (!con || !cells || columns < 1 || rows < 1 || columns > 0x3FFF || rows > 0x7FFF) return 0;
  const size_t count = (size_t)columns * (size_t)rows;
  const int cw = columns_per_cell(con);
  if (count * (size_t)cw > cell_capacity) {
    CHAR_INFO *grown = (CHAR_INFO *)realloc(cell_buffer, count * (size_t)cw * sizeof(CHAR_INFO));
    if (!grown) return 0;
    cell_buffer = grown;
    cell_capacity = count * (size_t)cw;
  }
  for (size_t i = 0; i < count; ++i) {
    CHAR_INFO c;
    c.Char.UnicodeChar = 0;  // clears the byte beside the ANSI character
    c.Char.AsciiChar = (CHAR)cells[i].ch;
    c.Attributes = (WORD)(cells[i].attr & 0xFF);
    for (int k = 0; k < cw; ++k) cell_buffer[i * (size_t)cw + (size_t)k] = c;
  }
  columns *= cw;
  COORD size, origin;
  size.X = (SHORT)columns;
  size.Y = (SHORT)rows;
  origin.X = 0;
  origin.Y = 0;
  SMALL_RECT region;
  region.Left = 0;
  region.Top = 0;
  region.Right = (SHORT)(columns - 1);
  region.Bottom = (SHORT)(rows - 1);
  return WriteConsoleOutputA(con, cell_buffer, size, origin, &region) != 0;
}

int tmcon_set_text_attribute(TmConHandle h, unsigned attr) {
  HANDLE con = handle_of(h);
  return con && SetConsoleTextAttribute(con, (WORD)attr) != 0;
}

void tmcon_close(TmConHandle h) {
  HANDLE con = handle_of(h);
  if (!con) return;
  if (slots[h].owned) CloseHandle(con);
  if (shown_handle == con) shown_handle = nullptr;
  slots[h].handle = nullptr;
  slots[h].owned = 0;
  // The cell array goes with the last buffer.
  for (int i = 0; i < SLOT_COUNT; ++i)
    if (slots[i].handle) return;
  free(cell_buffer);
  cell_buffer = nullptr;
  cell_capacity = 0;
}

void *tmcon_win32_shown_buffer(void) { return shown_handle; }
