// win_frames.cpp -- the whole show through the Win32 console, read back cell by cell
// Usage: win_frames HASHES REPORT [fps]     (run where data/ is, in a console; fps 25 by default)
//
// Plays every frame at a fixed step with offline sound on the real Win32 console back end.
// After each frame it reads the shown screen buffer back with ReadConsoleOutputA and compares
// every cell (character and attribute) with the renderer's grid (where the console's font is
// tall each grid cell is two console cells side by side, and both are compared), and writes the grid's hash to
// HASHES, one line per frame as frame_hashes does. After the show it checks that the console's
// own buffer is shown again with a visible cursor. REPORT gets the figures ("frames", "cells",
// "differing", "closed", "restored", "hashes", "cell_columns") and the first differing cells. The console shows
// the show meanwhile; nothing else is written to it. Exits 0 when every cell of every frame
// matched, the show reached its closing scene and the console was given back; 1 otherwise.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "demo/demo.h"
#include "textmode/con/tm_con_win32.h"

enum { MAX_CELLS = CELL_COLS * CELL_ROWS, REPORTED_MAX = 20 };

struct Check {
  FILE *hashes;
  FILE *report;
  long long cells;
  long long differing;
  long unreadable;  // frames whose buffer could not be read back
  int reported;
  int write_failed;
  CHAR_INFO back[2 * MAX_CELLS];
};

static Check check;

static void note_difference(long frame, int x, int y, unsigned want_ch, unsigned want_attr,
                            unsigned got_ch, unsigned got_attr) {
  if (check.reported >= REPORTED_MAX) return;
  ++check.reported;
  fprintf(check.report, "differ frame %ld cell %d,%d: grid %02x/%02x console %02x/%04x\n", frame, x,
          y, want_ch, want_attr, got_ch, got_attr);
}

static int compare_frame(void *user, long frame, int32_t t_ms) {
  (void)user;
  const CellGrid *g = tm_grid();
  char line[64];
  show_hash_line(frame, t_ms, show_grid_hash(g), line);
  if (fputs(line, check.hashes) < 0) check.write_failed = 1;

  const int cols = g->columns, rows = g->rows, cw = tmcon_win32_cell_columns();
  HANDLE shown = (HANDLE)tmcon_win32_shown_buffer();
  COORD size = {(SHORT)(cols * cw), (SHORT)rows}, origin = {0, 0};
  SMALL_RECT region = {0, 0, (SHORT)(cols * cw - 1), (SHORT)(rows - 1)};
  if (cols != CELL_COLS || rows != CELL_ROWS || cw < 1 || cw > 2 || !shown ||
      !ReadConsoleOutputA(shown, check.back, size, origin, &region) ||
      region.Right != cols * cw - 1 || region.Bottom != rows - 1) {
    ++check.unreadable;
    check.cells += MAX_CELLS;
    check.differing += MAX_CELLS;
    if (check.reported < REPORTED_MAX) {
      ++check.reported;
      fprintf(check.report, "unreadable frame %ld (grid %d x %d, error %lu)\n", frame, cols, rows,
              (unsigned long)GetLastError());
    }
    return 1;
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int i = y * cols + x;
      const unsigned want_ch = g->characters[i], want_attr = g->attributes[i];
      ++check.cells;
      for (int k = 0; k < cw; ++k) {
        const CHAR_INFO &got = check.back[(y * cols + x) * cw + k];
        const unsigned got_ch = (unsigned char)got.Char.AsciiChar, got_attr = got.Attributes;
        if (got_ch != want_ch || got_attr != want_attr) {
          ++check.differing;
          note_difference(frame, x, y, want_ch, want_attr, got_ch, got_attr);
          break;
        }
      }
    }
  return 1;
}

// The console's own buffer is shown again and its cursor is visible.
static int console_given_back(void) {
  HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 0;
  CONSOLE_CURSOR_INFO cursor;
  const int ok = GetConsoleCursorInfo(out, &cursor) && cursor.bVisible;
  CloseHandle(out);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: win_frames HASHES REPORT [fps]\n");
    return 2;
  }
  const int fps = argc > 3 ? atoi(argv[3]) : 25;
  check.hashes = fopen(argv[1], "wb");  // the same bytes as the native list
  check.report = fopen(argv[2], "wb");
  if (!check.hashes || !check.report) {
    fprintf(stderr, "win_frames: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const ShowConfig config = {SHOW_SOUND_OFFLINE, 0, 1, nullptr, nullptr};
  DataFault fault;
  ShowPlayResult r = {0, 0, 0, 0};
  int played = 0;
  if (fps < 1 || fps > 1000) {
    fprintf(stderr, "win_frames: the frame rate must be 1..1000, not %d\n", fps);
  } else if (show_open(DATA_DIR, &config, &fault) != SHOW_OPEN) {
    fprintf(stderr, "win_frames: %s %s\n", fault.path, fault.why);
  } else {
    played = show_play(fps, 0, compare_frame, nullptr, &r) == 0;
    show_close();
  }
  const int restored = console_given_back();
  if (fclose(check.hashes) != 0) check.write_failed = 1;

  fprintf(check.report, "frames %ld\ncells %lld\ndiffering %lld\nunreadable %ld\n", r.frames,
          check.cells, check.differing, check.unreadable);
  fprintf(check.report, "cell_columns %d\n", tmcon_win32_cell_columns());
  fprintf(check.report, "closed %d\nrestored %d\nhashes %s\n", r.closed, restored,
          check.write_failed ? "unwritten" : "written");
  const int ok = played && r.closed && restored && !check.write_failed && check.differing == 0 &&
                 check.cells == (long long)r.frames * MAX_CELLS;
  fprintf(check.report, "result %s\n", ok ? "pass" : "FAIL");
  fclose(check.report);
  return ok ? 0 : 1;
}
