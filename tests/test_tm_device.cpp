// test_tm_device.cpp -- device set-up and tear-down, options, colours, plotting, presentation.
#include "textmode/textmode.h"

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textmode/con/tm_con_null.h"

namespace {

class TmDevice : public testing::Test {
 protected:
  // The close comes before the reset, so any calls it makes land in the old log and every test
  // starts counting from zero.
  void SetUp() override {
    tm_close();
    tmcon_null_reset();
  }
  // Runs even when an ASSERT leaves a test early, so a renderer left open does not leak into the
  // next test.
  void TearDown() override { tm_close(); }
};

// What the user sees of a console given back: its own screen, the cursor shown, nothing of
// the renderer's left open.
void expect_given_back(void) {
  EXPECT_EQ(tmcon_null_shown(), 0);
  EXPECT_EQ(tmcon_null_taken(), 0);
  EXPECT_EQ(tmcon_null_cursor_visible(), 1);
  EXPECT_EQ(tm_width(), 0);
  EXPECT_EQ(tm_height(), 0);
  EXPECT_EQ(tm_grid()->characters, nullptr);
}

TEST_F(TmDevice, InitShowsABlankDisplayAndShutdownGivesTheConsoleBack) {
  ASSERT_EQ(tm_init(), 0);
  EXPECT_EQ(tmcon_null_shown(), 1);
  EXPECT_EQ(tmcon_null_cursor_visible(), 0);
  const TmConDisplay *d = tmcon_null_display();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->columns, 80);
  EXPECT_EQ(d->rows, 50);
  // A program that did not ask for the window leaves it, and its title, as they are.
  EXPECT_EQ(d->title, nullptr);
  EXPECT_EQ(d->size_window, 0);
  EXPECT_EQ(tm_width(), CELL_COLS);
  EXPECT_EQ(tm_height(), CELL_ROWS);
  const CellGrid *g = tm_grid();
  EXPECT_EQ(g->columns, 80);
  EXPECT_EQ(g->rows, 50);
  for (int i = 0; i < 80 * 50; ++i) {
    ASSERT_EQ(g->characters[i], 0);
    ASSERT_EQ(g->attributes[i], 0);
  }

  tm_shutdown();
  expect_given_back();
  // A second tear-down has nothing left to undo.
  tm_shutdown();
  expect_given_back();
}

TEST_F(TmDevice, TheWindowIsAskedForOnlyWhenTheProgramWantsIt) {
  tm_set_window("QU4RTZ.M1R4GE", 1);
  ASSERT_EQ(tm_init(), 0);
  const TmConDisplay *d = tmcon_null_display();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->title, "QU4RTZ.M1R4GE");
  EXPECT_EQ(d->size_window, 1);
  EXPECT_EQ(d->full_screen, 1);
  EXPECT_STREQ(tmcon_null_title(), "QU4RTZ.M1R4GE");
  tm_shutdown();
  // The wish holds for later opens; null keeps the title as it is.
  tm_set_window(nullptr, 0);
  ASSERT_EQ(tm_init(), 0);
  d = tmcon_null_display();
  EXPECT_EQ(d->title, nullptr);
  EXPECT_EQ(d->size_window, 1);
  EXPECT_EQ(d->full_screen, 0);
  tm_shutdown();
  expect_given_back();
}

TEST_F(TmDevice, CellFormsAreCheckedAndPassedOn) {
  for (int form : {TM_CELLS_WIDE, TM_CELLS_NARROW, TM_CELLS_AUTO}) {
    EXPECT_EQ(tm_set_cell_form(form), 0);
    EXPECT_EQ(tmcon_null_cell_form(), form);
  }
  tm_set_cell_form(TM_CELLS_WIDE);
  for (int bad : {-1, 3, 100}) EXPECT_EQ(tm_set_cell_form(bad), -1) << bad;
  EXPECT_EQ(tmcon_null_cell_form(), TM_CELLS_WIDE);
  tm_set_cell_form(TM_CELLS_AUTO);
}

TEST_F(TmDevice, AConsoleThatCannotShowTheDisplayLeavesNoGrid) {
  tm_option(TM_COLOURS_INK);
  tm_option(TM_SAMPLE_CENTRE);
  tm_option(TM_DITHER_RANDOM);
  tmcon_null_fail_open(1);
  EXPECT_EQ(tm_init(), -1);
  EXPECT_EQ(tm_width(), 0);
  EXPECT_EQ(tm_height(), 0);
  // Options are set before anything can fail.
  EXPECT_EQ(tm_get_option(TM_COLOURS_DEFAULT), TM_COLOURS_PAIR);
  EXPECT_EQ(tm_get_option(TM_SAMPLE_DEFAULT), TM_SAMPLE_AREA);
  EXPECT_EQ(tm_get_option(TM_DITHER_DEFAULT), TM_DITHER_ORDERED4);
  EXPECT_EQ(tmcon_null_shown(), 0);

  // Without a grid, plots, conversions and presents are harmless and write nothing.
  tm_plot(0, 0, 'x');
  static const unsigned char white[4] = {255, 255, 255, 255};
  SurfaceDesc *desc = tm_surface_create(32, 1, 1, 4, 0xFFu, 0xFF00u, 0xFF0000u, 0);
  tm_convert(0, 0, 79, 49, desc, white);
  tm_surface_free(desc);
  tm_present();
  EXPECT_EQ(tmcon_null_write_count(), 0);

  // What the failed open took is given back all the same.
  EXPECT_EQ(tmcon_null_taken(), 1);
  tm_shutdown();
  expect_given_back();
}

TEST_F(TmDevice, NullConsoleServesManyOpenCloseCycles) {
  // Long headless runs open and close the renderer many times without a reset.
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(tm_open(), nullptr) << "cycle " << i;
    ASSERT_EQ(tm_width(), 80) << "cycle " << i;
    ASSERT_EQ(tmcon_null_shown(), 1);
    tm_close();
    ASSERT_EQ(tmcon_null_taken(), 0);
  }
  EXPECT_EQ(tmcon_null_open_count(), 300);
}

// The high hex digit of a code picks the slot and the low digit the choice. A low digit of 0 asks
// for the default, so 0x10 stores 0x12 and 0x30 stores 0x33.
TEST_F(TmDevice, Options) {
  tm_default_options();
  EXPECT_EQ(tm_get_option(TM_COLOURS_DEFAULT), 0x12);
  EXPECT_EQ(tm_get_option(TM_SAMPLE_DEFAULT), 0x22);
  EXPECT_EQ(tm_get_option(TM_DITHER_DEFAULT), 0x33);

  const struct {
    int code, slot, stored;
  } stores[] = {
      {0x11, 0x10, 0x11}, {0x10, 0x10, 0x12}, {0x12, 0x10, 0x12}, {0x21, 0x20, 0x21},
      {0x20, 0x20, 0x22}, {0x22, 0x20, 0x22}, {0x31, 0x30, 0x31}, {0x32, 0x30, 0x32},
      {0x34, 0x30, 0x34}, {0x35, 0x30, 0x35}, {0x30, 0x30, 0x33},
  };
  for (const auto &s : stores) {
    tm_option(s.code);
    EXPECT_EQ(tm_get_option(s.slot), s.stored) << std::hex << s.code;
  }

  tm_option(TM_COLOURS_INK);
  tm_option(TM_SAMPLE_CENTRE);
  tm_option(TM_DITHER_RANDOM);
  // The last two codes are 0x12 and 0x31 with a higher bit set. Cutting a code down to one byte
  // before checking it would let them overwrite the choices made above.
  for (int code : {0x13, 0x1F, 0x23, 0x36, 0x3F, 0x40, 0x00, 0x0F, -1, 0x112, 256 + 0x31}) {
    tm_option(code);
    EXPECT_EQ(tm_get_option(0x10), TM_COLOURS_INK) << std::hex << code;
    EXPECT_EQ(tm_get_option(0x20), TM_SAMPLE_CENTRE) << std::hex << code;
    EXPECT_EQ(tm_get_option(0x30), TM_DITHER_RANDOM) << std::hex << code;
  }
  EXPECT_EQ(tm_get_option(0x40), -1);
  EXPECT_EQ(tm_get_option(0x05), -1);
  // Reading looks only at the slot digit, so 0x3A reads the dither slot although it could not be
  // stored.
  EXPECT_EQ(tm_get_option(0x3A), TM_DITHER_RANDOM);
}

TEST_F(TmDevice, ColoursAndPlotBounds) {
  ASSERT_EQ(tm_init(), 0);
  const CellGrid *g = tm_grid();
  tm_set_colour(3, 9);
  tm_plot(79, 49, 'A');
  EXPECT_EQ(g->characters[49 * 80 + 79], 'A');
  EXPECT_EQ(g->attributes[49 * 80 + 79], 0x93);

  // Invalid colour pairs change neither colour.
  const int bad[][2] = {{16, 0}, {3, -1}, {-1, 5}, {0, 16}, {INT_MIN, INT_MAX}};
  for (const auto &b : bad) {
    tm_set_colour(b[0], b[1]);
    tm_plot(1, 0, 'b');
    EXPECT_EQ(g->attributes[1], 0x93) << b[0] << "," << b[1];
  }
  tm_set_colour(15, 0);
  tm_plot(2, 0, 'c');
  tm_set_colour(0, 15);
  // Earlier cells keep the colours that were current when they were plotted.
  EXPECT_EQ(g->attributes[2], 0x0F);
  EXPECT_EQ(g->attributes[1], 0x93);

  std::vector<unsigned char> chars(g->characters, g->characters + 4000);
  std::vector<unsigned char> attrs(g->attributes, g->attributes + 4000);
  const int outside[][2] = {{80, 0}, {0, 50},      {80, 50},     {-1, 0},
                            {0, -1}, {INT_MIN, 0}, {0, INT_MAX}, {-80, 1}};
  for (const auto &o : outside) tm_plot(o[0], o[1], 'Z');
  EXPECT_EQ(std::vector<unsigned char>(g->characters, g->characters + 4000), chars);
  EXPECT_EQ(std::vector<unsigned char>(g->attributes, g->attributes + 4000), attrs);
}

TEST_F(TmDevice, PresentWritesTheWholeGrid) {
  ASSERT_EQ(tm_init(), 0);
  tm_present();
  ASSERT_EQ(tmcon_null_write_count(), 1);
  int cols = 0, rows = 0;
  const TmConCell *cells = tmcon_null_last_cells(&cols, &rows);
  ASSERT_EQ(cols, 80);
  ASSERT_EQ(rows, 50);
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(cells[i].ch, 0);
    ASSERT_EQ(cells[i].attr, 0);
  }
  EXPECT_EQ(tmcon_null_shown(), 1);

  // Yellow on red at (5, 3), light grey on black at the last cell.
  tm_set_colour(14, 4);
  tm_plot(5, 3, '#');
  tm_set_colour(7, 0);
  tm_plot(79, 49, '@');
  tm_present();
  tm_present();
  EXPECT_EQ(tmcon_null_write_count(), 3);
  cells = tmcon_null_last_cells(&cols, &rows);
  EXPECT_EQ(cells[3 * 80 + 5].ch, '#');
  EXPECT_EQ(cells[3 * 80 + 5].attr, 0x4E);
  EXPECT_EQ(cells[3999].ch, '@');
  EXPECT_EQ(cells[3999].attr, 0x07);
  EXPECT_EQ(cells[3 * 80 + 4].attr, 0);
}

TEST_F(TmDevice, PresentWithoutGridWritesNothing) {
  tm_present();
  tm_show(nullptr);
  EXPECT_EQ(tmcon_null_write_count(), 0);
  EXPECT_EQ(tmcon_null_open_count(), 0);
}

TEST_F(TmDevice, OpenShowClose) {
  const SurfaceDesc *d = tm_open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tmcon_null_shown(), 1);
  EXPECT_EQ(d->bits_per_pixel, 32u);
  EXPECT_EQ(d->width, 160);
  EXPECT_EQ(d->height, 100);
  EXPECT_EQ(d->pitch, 640);
  EXPECT_EQ(d->mask[0], 0xFFu);
  EXPECT_EQ(d->mask[1], 0xFF00u);
  EXPECT_EQ(d->mask[2], 0xFF0000u);
  EXPECT_EQ(d->has_alpha, 0);
  EXPECT_EQ(tm_get_option(0x10), TM_COLOURS_PAIR);
  EXPECT_EQ(tm_get_option(0x20), TM_SAMPLE_AREA);
  EXPECT_EQ(tm_get_option(0x30), TM_DITHER_RANDOM);

  // A white frame; with the random dither white always sits on its own tone.
  std::vector<unsigned char> frame(160 * 100 * 4, 255);
  tm_rand_reset();
  tm_show(frame.data());
  EXPECT_EQ(tmcon_null_write_count(), 1);
  EXPECT_NE(tm_rand_state(), 1u);  // the conversion drew from the generator
  const CellGrid *g = tm_grid();
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(g->characters[i], ' ') << i;
    ASSERT_EQ(g->attributes[i], 0xF7) << i;
  }
  // Null pixels: the grid is presented unchanged.
  tm_show(nullptr);
  EXPECT_EQ(tmcon_null_write_count(), 2);
  int cols, rows;
  EXPECT_EQ(tmcon_null_last_cells(&cols, &rows)[0].attr, 0xF7);

  tm_close();
  expect_given_back();
  // After close there is no frame descriptor and no grid: showing does nothing.
  tm_show(frame.data());
  EXPECT_EQ(tmcon_null_write_count(), 2);
}

}  // namespace
