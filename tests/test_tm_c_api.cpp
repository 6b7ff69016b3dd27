// test_tm_c_api.cpp -- the C API from C: the records laid out as C++ lays them out, and a
// conversion made from C giving the cells and the export that the same calls give from C++.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/test_tm_c_api.h"
#include "textmode/textmode.h"

TEST(TmCApi, RecordsHaveTheSameLayoutInC) {
  size_t c[TM_C_LAYOUT_COUNT];
  tm_c_layout(c);
  const size_t cpp[TM_C_LAYOUT_COUNT] = {sizeof(SurfaceDesc),
                                         offsetof(SurfaceDesc, width),
                                         offsetof(SurfaceDesc, pitch),
                                         offsetof(SurfaceDesc, mask),
                                         offsetof(SurfaceDesc, palette),
                                         sizeof(CellGrid),
                                         offsetof(CellGrid, characters),
                                         offsetof(CellGrid, attributes)};
  for (int i = 0; i < TM_C_LAYOUT_COUNT; ++i) EXPECT_EQ(c[i], cpp[i]) << "entry " << i;
}

TEST(TmCApi, ConversionFromCMatchesCpp) {
  // A non-square picture, red across and blue down, on a non-square canvas.
  const int w = 37, h = 23, columns = 19, rows = 7;
  std::vector<unsigned char> rgba((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *p = &rgba[((size_t)y * w + x) * 4];
      p[0] = (unsigned char)(x * 255 / (w - 1));
      p[1] = (unsigned char)((x * y) & 0xFF);
      p[2] = (unsigned char)(y * 255 / (h - 1));
      p[3] = 255;
    }
  std::vector<unsigned char> cch(columns * rows), cattr(columns * rows);
  std::vector<char> chtml(1 << 16);
  ASSERT_EQ(tm_c_convert(columns, rows, w, h, rgba.data(), cch.data(), cattr.data(), chtml.data(),
                         chtml.size()),
            0);

  SurfaceDesc *desc = tm_surface_create(32, w, h, 4 * w, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  TmCanvas *canvas = tm_canvas_create(columns, rows);
  ASSERT_TRUE(desc && canvas);
  tm_canvas_option(canvas, TM_DITHER_RANDOM);
  tm_canvas_seed(canvas, 12345u);
  tm_canvas_convert(canvas, 0, 0, columns - 1, rows - 1, desc, rgba.data());
  EXPECT_EQ(0, memcmp(cch.data(), tm_canvas_characters(canvas), cch.size()));
  EXPECT_EQ(0, memcmp(cattr.data(), tm_canvas_attributes(canvas), cattr.size()));
  std::vector<char> html(1 << 16);
  ASSERT_LT(tm_canvas_export(canvas, TM_EXPORT_HTML, html.data(), html.size()), html.size());
  EXPECT_STREQ(chtml.data(), html.data());
  // Something was drawn: not every cell blank.
  size_t drawn = 0;
  for (unsigned char ch : cch) drawn += ch != 0;
  EXPECT_GT(drawn, cch.size() / 2);
  tm_canvas_free(canvas);
  tm_surface_free(desc);
}
