// test_term_vterm.cpp -- terminal frames as a terminal shows them: the memory back end's bytes
// fed into libvterm and compared cell by cell with the renderer's grid.
#include <gtest/gtest.h>

#include <vector>

#include "tests/test_term_screen.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"
#include "textmode/con/tm_con_memory.h"

namespace {

uint32_t lcg_state;
int lcg_next(int n) {
  lcg_state = lcg_state * 1103515245u + 12345u;
  return (int)((lcg_state >> 8) % (uint32_t)n);
}

const unsigned char CHARS[] = {0,   ' ', '.', ':', ';', '=', 't', 'f', '%', '$',  '&',  'K',  'S',
                               'Z', 'W', 'X', 'G', 'M', '@', '8', '#', '?', 0xDB, 0xB0, 0x82, 0x01};

struct Show {
  TermScreen term;
  int mode;
  int form;  // TM_CELLS_*
};

void plot_random(int count) {
  for (int i = 0; i < count; i++) {
    tm_set_colour(lcg_next(16), lcg_next(16));
    tm_plot(lcg_next(80), lcg_next(50), CHARS[lcg_next((int)sizeof CHARS)]);
  }
}

// The renderer's grid as console cells.
std::vector<TmConCell> grid_cells() {
  const CellGrid *g = tm_grid();
  std::vector<TmConCell> cells((size_t)g->columns * g->rows);
  for (size_t i = 0; i < cells.size(); i++) {
    cells[i].ch = g->characters[i];
    cells[i].attr = g->attributes[i];
  }
  return cells;
}

// Presents the grid and feeds everything written since the last feed to the terminal. Returns
// the bytes of the frame itself.
size_t present(Show *s) {
  tm_present();
  size_t frame, n;
  tmmem_last_frame(&frame);
  const char *bytes = tmmem_output(&n);
  term_screen_feed(&s->term, bytes, n);
  tmmem_clear_output();
  return frame;
}

void flush(Show *s) {
  size_t n;
  const char *bytes = tmmem_output(&n);
  term_screen_feed(&s->term, bytes, n);
  tmmem_clear_output();
}

// Terminal columns per cell that the screen must show: the memory console takes its cells to be
// tall, so the automatic form is the wide one where 160 columns fit.
int cell_columns(const Show &s) {
  if (s.form == TM_CELLS_AUTO) return s.term.cols >= 160 ? 2 : 1;
  return s.form == TM_CELLS_WIDE ? 2 : 1;
}

std::string diff_centred(const Show &s) {
  std::vector<TmConCell> cells = grid_cells();
  const int cw = cell_columns(s);
  int off_x = s.term.cols > 80 * cw ? (s.term.cols - 80 * cw) / 2 : 0;
  int off_y = s.term.rows > 50 ? (s.term.rows - 50) / 2 : 0;
  return term_screen_diff(&s.term, cells.data(), 80, 50, s.mode, off_x, off_y, cw);
}

void open_show(Show *s, int mode, int cols, int rows) {
  tmmem_reset();
  tmmem_set_colour_mode(mode);
  tmmem_set_screen_size(cols, rows);
  s->mode = mode;
  s->form = TM_CELLS_AUTO;
  term_screen_open(&s->term, cols, rows);
  lcg_state = 12345;
  tm_set_window("QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen", 0);
  ASSERT_EQ(tm_init(), 0);
  flush(s);
}

void close_show(Show *s) {
  tm_shutdown();
  flush(s);
  term_screen_close(&s->term);
  tmmem_reset();
}

class TermFrames : public ::testing::TestWithParam<int> {};

TEST_P(TermFrames, SequenceThroughResizesAndSuspensionMatchesGrid) {
  Show s;
  open_show(&s, GetParam(), 80, 50);
  EXPECT_EQ(s.term.altscreen, 1);
  EXPECT_EQ(s.term.cursor_visible, 0);

  present(&s);  // never plotted: blanks, black on black
  EXPECT_EQ(diff_centred(s), "");

  // The wide form from 160 columns on (two columns a cell), and either form forced.
  enum { KEEP = -1, AUTO = TM_CELLS_AUTO, WIDE = TM_CELLS_WIDE, NARROW = TM_CELLS_NARROW };
  struct Step {
    int plots;       // random cell changes before the frame
    int cols, rows;  // screen size for this frame
    bool disturb;    // screen scribbled over and the back end told (as after Ctrl-Z)
    int form;        // the cell form from this frame on, or KEEP
  } steps[] = {
      {4000, 80, 50, false, KEEP},  {300, 80, 50, false, KEEP},   {1, 80, 50, false, KEEP},
      {0, 80, 50, false, KEEP},     {2000, 80, 50, false, KEEP},  {50, 61, 37, false, KEEP},
      {500, 61, 37, false, KEEP},   {0, 80, 50, true, KEEP},      {20, 80, 50, false, KEEP},
      {100, 97, 58, false, KEEP},   {700, 97, 58, false, KEEP},   {0, 97, 58, true, KEEP},
      {3000, 80, 50, false, KEEP},  {10, 79, 50, false, KEEP},    {10, 80, 49, false, KEEP},
      {40, 80, 50, false, KEEP},    {30, 80, 57, false, KEEP},    {30, 86, 50, false, KEEP},
      {500, 160, 50, false, KEEP},  {3000, 160, 50, false, KEEP}, {7, 160, 50, false, KEEP},
      {200, 171, 55, false, KEEP},  {0, 171, 55, true, KEEP},     {90, 159, 50, false, KEEP},
      {60, 171, 55, false, NARROW}, {60, 171, 55, false, WIDE},   {300, 101, 43, false, KEEP},
      {30, 100, 50, false, KEEP},   {40, 160, 50, false, AUTO},
  };
  int index = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++);
    if (st.cols != s.term.cols || st.rows != s.term.rows) {
      term_screen_resize(&s.term, st.cols, st.rows);
      tmmem_set_screen_size(st.cols, st.rows);
    }
    if (st.form != KEEP) {
      ASSERT_EQ(tm_set_cell_form(st.form), 0);
      s.form = st.form;
    }
    if (st.disturb) {
      const char junk[] = "\x1b[0m\x1b[2J\x1b[3;7H\x1b[31;44mjunk\x1b[50;1Hmore junk";
      term_screen_feed(&s.term, junk, sizeof junk - 1);
      tmmem_invalidate();
    }
    plot_random(st.plots);
    present(&s);
    ASSERT_EQ(diff_centred(s), "");
  }
  close_show(&s);
}

// The show's kind of frames, changed cells only: a picture converted with random dither (cells
// flicker between neighbouring characters and colours in every frame), part of it scrolling,
// on a screen of the grid's size and on a larger one.
TEST_P(TermFrames, BusyConvertedFramesMatchGrid) {
  const struct {
    const char *name;
    int cols, rows;
  } screens[] = {{"grid-sized screen", 80, 50},
                 {"larger screen", 91, 53},
                 {"wide form", 160, 50},
                 {"wide form, larger screen", 173, 57}};
  for (const auto &screen : screens) {
    SCOPED_TRACE(screen.name);
    Show s;
    open_show(&s, GetParam(), screen.cols, screen.rows);
    SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
    std::vector<unsigned char> px(160 * 100 * 4);
    for (int f = 0; f < 12; f++) {
      SCOPED_TRACE(f);
      for (int y = 0; y < 100; y++)
        for (int x = 0; x < 160; x++) {
          unsigned char *p = &px[(size_t)(y * 160 + x) * 4];
          const int sx = y >= 30 && y < 70 ? x + 7 * f : x;
          p[0] = (unsigned char)(sx * 3 + y);
          p[1] = (unsigned char)(y * 2 + (sx & 31));
          p[2] = (unsigned char)((sx ^ y) * 5);
        }
      // Some frames also keep a band of the previous grid, for runs of unchanged cells.
      if (f % 3 == 2) {
        tm_convert(0, 0, 79, 24, d, px.data());
      } else {
        tm_convert(0, 0, 79, 49, d, px.data());
      }
      present(&s);
      ASSERT_EQ(diff_centred(s), "");
    }
    tm_surface_free(d);
    close_show(&s);
  }
}

INSTANTIATE_TEST_SUITE_P(ColourModes, TermFrames, ::testing::Values(16, 24));

TEST(TermCells, ConsoleColourNumbersAndCharacters) {
  // Console attribute 0x4E is yellow on red; bit 0 of a console colour is blue.
  struct Case {
    int fg, bg;
    unsigned char ch;
    int term_fg, term_bg;  // palette entries the terminal must show
    uint32_t glyph;
  } cases[] = {
      {14, 4, 'Q', 11, 1, 'Q'},     {1, 12, 'b', 4, 9, 'b'}, {7, 0, 0, 7, 0, ' '},
      {15, 8, 0xDB, 15, 8, 0x2588}, {3, 6, ';', 6, 3, ';'},
  };
  Show s;
  open_show(&s, 16, 80, 50);
  for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++) {
    tm_set_colour(cases[i].fg, cases[i].bg);
    tm_plot(10 + i, 7 + i, cases[i].ch);
  }
  present(&s);
  for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++) {
    SCOPED_TRACE(i);
    VTermScreenCell c = term_screen_cell(&s.term, 10 + i, 7 + i);
    EXPECT_EQ(term_cell_char(c), cases[i].glyph);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.bg));
    EXPECT_EQ(c.fg.indexed.idx, cases[i].term_fg);
    EXPECT_EQ(c.bg.indexed.idx, cases[i].term_bg);
  }
  close_show(&s);
}

TEST(TermCells, TrueColourShowsTheConsolePalette) {
  Show s;
  open_show(&s, 24, 80, 50);
  tm_set_colour(14, 4);
  tm_plot(3, 2, 'Q');
  present(&s);
  VTermScreenCell c = term_screen_cell(&s.term, 3, 2);
  ASSERT_TRUE(VTERM_COLOR_IS_RGB(&c.fg));
  EXPECT_EQ((int)c.fg.rgb.red, 255);
  EXPECT_EQ((int)c.fg.rgb.green, 255);
  EXPECT_EQ((int)c.fg.rgb.blue, 0);
  EXPECT_EQ((int)c.bg.rgb.red, 128);
  EXPECT_EQ((int)c.bg.rgb.green, 0);
  EXPECT_EQ((int)c.bg.rgb.blue, 0);
  close_show(&s);
}

TEST(TermBytes, OnlyChangedCellsAfterTheFirstFrameUnlessTurnedOff) {
  // In the wide form (160 columns) every cell is two characters, so a full paint is at least
  // 8,000 bytes.
  for (int cw : {1, 2}) {
    SCOPED_TRACE(cw == 2 ? "wide form" : "one column a cell");
    const size_t whole = 4000u * (size_t)cw;
    Show s;
    open_show(&s, 16, 80 * cw, 50);
    plot_random(4000);
    EXPECT_GE(present(&s), whole);
    EXPECT_EQ(present(&s), 0u) << "an unchanged grid sends nothing";

    tm_set_colour(2, 5);
    tm_plot(79, 49, '#');  // the very last cell: must not scroll the screen
    size_t one = present(&s);
    EXPECT_GT(one, 0u);
    EXPECT_LT(one, 64u);
    EXPECT_EQ(diff_centred(s), "");

    // A resize repaints whole even when the size ends as it was.
    tmmem_set_screen_size(80 * cw, 50);
    EXPECT_GE(present(&s), whole);
    EXPECT_EQ(diff_centred(s), "");

    tmmem_set_changed_only(0);
    EXPECT_GE(present(&s), whole);
    EXPECT_EQ(diff_centred(s), "");
    close_show(&s);
  }
}

TEST(TermGiveBack, MainScreenCursorAndDefaultColoursReturn) {
  Show s;
  tmmem_reset();
  term_screen_open(&s.term, 80, 50);
  s.mode = 16;
  const char prompt[] = "user@host:~$ ";
  term_screen_feed(&s.term, prompt, sizeof prompt - 1);
  tm_set_window("QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen", 0);
  ASSERT_EQ(tm_init(), 0);
  tm_set_colour(14, 4);
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 80; x++) tm_plot(x, y, 'Q');
  present(&s);
  EXPECT_EQ(term_screen_row(&s.term, 0), std::string(80, 'Q'));
  tm_shutdown();
  flush(&s);
  EXPECT_EQ(s.term.altscreen, 0);
  EXPECT_EQ(s.term.cursor_visible, 1);
  EXPECT_EQ(term_screen_row(&s.term, 0), "user@host:~$");
  const char more[] = "ls";
  term_screen_feed(&s.term, more, 2);
  VTermScreenCell c = term_screen_cell(&s.term, 13, 0);
  EXPECT_EQ(term_cell_char(c), (uint32_t)'l');
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
  EXPECT_STREQ(tmmem_title(), "QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen");
  term_screen_close(&s.term);
  tmmem_reset();
}

}  // namespace
