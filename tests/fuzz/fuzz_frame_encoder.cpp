// fuzz_frame_encoder.cpp -- the frame encoder against a whole-frame model: a run of grids
// (each the last one with edits from the input), sometimes a new screen size or colour mode,
// encoded twice: by an encoder that sends only what changed and by one that paints every
// frame whole. Both byte streams go into a terminal emulator (libvterm); after every frame the
// two screens must be the same cell for cell, and when grid and screen are the same size the
// whole-frame screen must show the grid itself.
// Input: the grid's size (2 bytes), then records {op, ...}: op % 8 == 0 a new screen size
// (2 bytes), 1 the other colour mode, 2 a forgotten screen (repaint), else a frame of op / 8
// edits of {cell (2 bytes), character, attribute}.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "tests/fuzz/fuzz_local.h"
#include "tests/test_term_screen.h"
#include "textmode/internal/tm_ansi_local.h"

static const unsigned char CHARS[] = {0, ' ', '.', ':', '=', 'K', '#', '@', 0xDB, 0xB0, 0x82, 0x01};

struct Side {
  TmAnsi enc;
  TermScreen term;
};

static void side_open(Side *s, int changed_only, int mode, int cols, int rows) {
  tm_ansi_init(&s->enc, mode);
  s->enc.changed_only = changed_only;
  tm_ansi_set_screen(&s->enc, cols, rows);
  term_screen_open(&s->term, cols, rows);
}

static void side_close(Side *s) {
  tm_ansi_free(&s->enc);
  term_screen_close(&s->term);
}

static void side_frame(Side *s, const std::vector<TmConCell> &grid, int cols, int rows) {
  const char *bytes = nullptr;
  size_t n = 0;
  FUZZ_CHECK(tm_ansi_frame(&s->enc, grid.data(), cols, rows, &bytes, &n) == 1);
  term_screen_feed(&s->term, bytes, n);
}

static bool same_cell(const VTermScreenCell &a, const VTermScreenCell &b) {
  return term_cell_char(a) == term_cell_char(b) && vterm_color_is_equal(&a.fg, &b.fg) &&
         vterm_color_is_equal(&a.bg, &b.bg);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = {data, size, 0};
  const int cols = 1 + fuzz_u8(&in) % 100, rows = 1 + fuzz_u8(&in) % 60;
  int screen_cols = cols, screen_rows = rows, mode = TM_ANSI_COLOURS_16;
  Side changes, whole;
  side_open(&changes, 1, mode, screen_cols, screen_rows);
  side_open(&whole, 0, mode, screen_cols, screen_rows);
  std::vector<TmConCell> grid((size_t)cols * rows, TmConCell{0, 0x07});
  int frames = 0;
  while (in.at < in.size && frames < 64) {
    const uint8_t op = fuzz_u8(&in);
    if (op % 8 == 0) {
      screen_cols = 1 + fuzz_u8(&in) % 100;
      screen_rows = 1 + fuzz_u8(&in) % 60;
      for (Side *s : {&changes, &whole}) {
        tm_ansi_set_screen(&s->enc, screen_cols, screen_rows);
        term_screen_resize(&s->term, screen_cols, screen_rows);
      }
      continue;
    }
    if (op % 8 == 1) {
      mode = mode == TM_ANSI_COLOURS_16 ? TM_ANSI_COLOURS_24 : TM_ANSI_COLOURS_16;
      for (Side *s : {&changes, &whole}) tm_ansi_set_colour_mode(&s->enc, mode);
      continue;
    }
    if (op % 8 == 2) {
      tm_ansi_invalidate(&changes.enc);
      continue;
    }
    for (int e = 0; e < op / 8; ++e) {
      TmConCell &c = grid[fuzz_u16(&in) % grid.size()];
      c.ch = CHARS[fuzz_u8(&in) % sizeof CHARS];
      c.attr = fuzz_u8(&in);
    }
    side_frame(&changes, grid, cols, rows);
    side_frame(&whole, grid, cols, rows);
    ++frames;
    for (int y = 0; y < screen_rows; ++y)
      for (int x = 0; x < screen_cols; ++x)
        FUZZ_CHECK(
            same_cell(term_screen_cell(&changes.term, x, y), term_screen_cell(&whole.term, x, y)));
    if (screen_cols == cols && screen_rows == rows)
      FUZZ_CHECK(term_screen_diff(&whole.term, grid.data(), cols, rows, mode, 0, 0) == "");
  }
  side_close(&changes);
  side_close(&whole);
  return 0;
}
