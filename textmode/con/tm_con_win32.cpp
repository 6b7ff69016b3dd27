// tm_con_win32.cpp -- console back end for the Win32 console (kernel32, the ANSI forms)
//
// The display is a screen buffer of our own, made active over the buffer that the console shows
// ("CONOUT$"), which is shown again at the end. The buffer of standard output belongs to the
// process, not to us: the window is sized through it and its handle is never closed. The
// console calls come in the order, and with the values, that the program has always used:
// title, window (buffer size, window, full screen), then the display, and at the end the
// console's own buffer again, white on black, its cursor shown.
//
// A console cell stands for a square of the picture, and a console font's cells are about twice
// as tall as wide (Consolas, Cascadia, the 8 x 16 raster font). Where the font is that tall,
// each cell of the grid is drawn as two console cells side by side, the character twice in its
// colours: buffer sizes, windows and writes are all twice as wide (160 x 50 for the grid). The
// user's font and every other setting of the console are left as they are.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>

#include "textmode/con/tm_con_win32.h"
#include "textmode/tm_con.h"

static struct {
  HANDLE console_output;      // "CONOUT$": the buffer shown before the display; null: none
  CONSOLE_CURSOR_INFO saved;  // its cursor as found
  HANDLE display;             // the display's buffer; null: none
  HANDLE shown;               // the buffer last made active through this back end
} con = {nullptr, {25, TRUE}, nullptr, nullptr};
static int cell_form = TM_CELLS_AUTO;
static int cell_columns;  // console cells per cell of the grid, 1 or 2; 0: not decided yet

// The cells of a whole-grid write in the console's layout, kept between frames: the array grows
// to the largest grid written and is never taken again for a grid of the same size.
static CHAR_INFO *cell_buffer;
static size_t cell_capacity;

static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Console cells per cell, decided once from the console's font (through any of its buffers):
// two where its cells are taller than sqrt(2) times their width, so that two side by side come
// nearer a square than one, and where the console does not say.
static int columns_per_cell(HANDLE con) {
  if (cell_columns) return cell_columns;
  if (cell_form != TM_CELLS_AUTO) {
    cell_columns = cell_form == TM_CELLS_WIDE ? 2 : 1;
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

static int set_buffer_size(HANDLE out, int columns, int rows) {
  if (!valid(out) || columns < 1 || rows < 1 || columns > 0x3FFF || rows > 0x7FFF) return 0;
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

static int set_window(HANDLE out, int left, int top, int right, int bottom) {
  if (!valid(out) || left < 0 || top < 0 || right < left || bottom < top || right > 0x3FFE ||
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

static int set_display_mode(HANDLE out, int mode) {
  if (!valid(out)) return 0;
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

// A cursor of the given size (1..100, else the call is not made) and visibility.
static void set_cursor(HANDLE h, DWORD size, BOOL visible) {
  if (size < 1 || size > 100) return;
  CONSOLE_CURSOR_INFO info;
  info.dwSize = size;
  info.bVisible = visible;
  SetConsoleCursorInfo(h, &info);
}

static void activate(HANDLE h) {
  if (SetConsoleActiveScreenBuffer(h)) con.shown = h;
}

int tmcon_open(const TmConDisplay *display) {
  if (!display || display->columns < 1 || display->rows < 1 || valid(con.console_output)) return 0;
  const int columns = display->columns, rows = display->rows;
  if (display->title) SetConsoleTitleA(display->title);
  // The window goes through the buffer of standard output, before the display is shown; every
  // result is ignored, so a missing console or one that ignores the requests changes nothing.
  if (display->size_window) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    set_buffer_size(out, columns, rows);
    set_window(out, 0, 0, columns - 1, rows - 1);
    if (display->full_screen) set_display_mode(out, 1);
  }

  // A process that already has a console makes this fail; that is expected.
  AllocConsole();
  HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!valid(out)) return 0;
  con.console_output = out;
  // The saved cursor keeps its default shape if it cannot be read, so the restore at the end
  // still shows a cursor.
  CONSOLE_CURSOR_INFO info;
  if (GetConsoleCursorInfo(out, &info)) con.saved = info;
  set_cursor(out, con.saved.dwSize, FALSE);

  HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (!valid(buffer)) return 0;
  con.display = buffer;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(out, &screen)) return 0;
  set_buffer_size(buffer, columns, rows);
  // No processed output and no wrapping at the end of a line.
  SetConsoleMode(buffer, 0);
  DWORD size = 25;
  if (GetConsoleCursorInfo(buffer, &info)) size = info.dwSize;
  set_cursor(buffer, size, FALSE);
  activate(buffer);
  return 1;
}

int tmcon_write(const TmConCell *cells, int columns, int rows) {
  HANDLE out = con.display;
  if (!valid(out) || !cells || columns < 1 || rows < 1 || columns > 0x3FFF || rows > 0x7FFF)
    return 0;
  const size_t count = (size_t)columns * (size_t)rows;
  const int cw = columns_per_cell(out);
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
  return WriteConsoleOutputA(out, cell_buffer, size, origin, &region) != 0;
}

void tmcon_close(void) {
  if (valid(con.console_output)) activate(con.console_output);
  if (valid(con.display)) {
    CloseHandle(con.display);
    if (con.shown == con.display) con.shown = nullptr;
    con.display = nullptr;
  }
  free(cell_buffer);
  cell_buffer = nullptr;
  cell_capacity = 0;
  if (valid(con.console_output)) {
    SetConsoleTextAttribute(con.console_output, 15);
    set_cursor(con.console_output, con.saved.dwSize, TRUE);
    CloseHandle(con.console_output);
    if (con.shown == con.console_output) con.shown = nullptr;
    con.console_output = nullptr;
  }
  con.saved.dwSize = 25;
  con.saved.bVisible = TRUE;
}

int tmcon_set_cell_form(int form) {
  if (form < TM_CELLS_AUTO || form > TM_CELLS_NARROW) return 0;
  cell_form = form;
  cell_columns = 0;
  return 1;
}

int tmcon_win32_cell_columns(void) { return cell_columns ? cell_columns : 1; }

void *tmcon_win32_shown_buffer(void) { return con.shown; }
