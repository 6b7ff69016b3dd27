// test_tm_threads.cpp -- canvases whose symbol fit runs on several threads: the option and its
// refusals, the cells exactly those of one thread at every depth, symbol set and dither, and
// two canvases converted on two threads at once (run under ThreadSanitizer too).
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "textmode/textmode.h"

namespace {

// A 151 x 97 RGBA picture with edges, gradients and noise, so that cells take many symbols
// and colours; its sizes divide into no canvas's cells evenly.
struct Picture {
  static const int W = 151, H = 97;
  std::vector<uint8_t> px;
  SurfaceDesc *desc;
  Picture() : px((size_t)W * H * 4) {
    uint32_t s = 12345;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        s = s * 1103515245u + 12345u;
        const int noise = (int)(s >> 27) - 16;
        uint8_t *p = &px[((size_t)y * W + x) * 4];
        const bool disc = (x - 60) * (x - 60) + (y - 40) * (y - 40) < 700;
        const int r = disc ? 230 : x * 255 / W, g = (y * 255 / H + noise) & 255;
        const int b = ((x / 7 + y / 5) % 2) ? 200 : 30;
        p[0] = (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
        p[1] = (uint8_t)g;
        p[2] = (uint8_t)b;
        p[3] = 255;
      }
    desc = tm_surface_create(32, W, H, W * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  }
  ~Picture() { tm_surface_free(desc); }
};

TmCanvas *fit_canvas(int cols, int rows, int depth, uint32_t sets, int dither, int threads) {
  TmCanvas *cv = tm_canvas_create(cols, rows);
  EXPECT_NE(cv, nullptr);
  EXPECT_EQ(tm_canvas_set_threads(cv, threads), 0);
  EXPECT_EQ(tm_canvas_set_symbols(cv, sets), 0);
  EXPECT_EQ(tm_canvas_set_depth(cv, depth), 0);
  EXPECT_EQ(tm_canvas_set_dither(cv, dither), 0);
  tm_canvas_seed(cv, 777);
  return cv;
}

// Every cell of a and b (the same size): bytes, symbols, colours and palette indices; and the
// generators' states. Empty when they are the same, else the first difference.
std::string difference(const TmCanvas *a, const TmCanvas *b) {
  const int w = tm_canvas_width(a), h = tm_canvas_height(a);
  if (tm_canvas_rand_state(a) != tm_canvas_rand_state(b)) return "generator state";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TmCell ca, cb;
      memset(&ca, 0, sizeof ca);
      memset(&cb, 0, sizeof cb);
      tm_canvas_cell(a, x, y, &ca);
      tm_canvas_cell(b, x, y, &cb);
      if (tm_canvas_char(a, x, y) != tm_canvas_char(b, x, y) ||
          tm_canvas_attr(a, x, y) != tm_canvas_attr(b, x, y) || ca.symbol != cb.symbol ||
          ca.fg != cb.fg || ca.bg != cb.bg || ca.fg_index != cb.fg_index ||
          ca.bg_index != cb.bg_index)
        return "cell " + std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

// Two conversions: over a rectangle reaching past the canvas on every side but the bottom,
// then over one inside it whose rows start below the first.
void convert_twice(TmCanvas *cv, const Picture &pic) {
  tm_canvas_convert(cv, -5, -3, 40, 20, pic.desc, pic.px.data());
  tm_canvas_convert(cv, 30, 17, 3, 4, pic.desc, pic.px.data());
}

const uint32_t BLOCKS = TM_SYMBOLS_HALF | TM_SYMBOLS_QUAD | TM_SYMBOLS_EIGHTHS;

// First in the file, while the program's look-up tables are still empty: two canvases at 256
// and 16 colours, each on its own threads, converted on two threads at once, give the cells
// each gives alone afterwards.
TEST(TmThreads, TwoCanvasesOnTwoThreadsAtOnce) {
  const Picture pic;
  struct Case {
    int depth;
    uint32_t sets;
    int threads;
  } cases[2] = {{256, BLOCKS | TM_SYMBOLS_ASCII, 3}, {16, BLOCKS | TM_SYMBOLS_SHADE, 2}};
  TmCanvas *together[2], *alone[2];
  for (int k = 0; k < 2; ++k)
    together[k] =
        fit_canvas(37, 23, cases[k].depth, cases[k].sets, TM_DITHER_ORDERED4, cases[k].threads);
  std::thread other([&] { convert_twice(together[1], pic); });
  convert_twice(together[0], pic);
  other.join();
  for (int k = 0; k < 2; ++k) {
    alone[k] = fit_canvas(37, 23, cases[k].depth, cases[k].sets, TM_DITHER_ORDERED4, 1);
    convert_twice(alone[k], pic);
    EXPECT_EQ(difference(together[k], alone[k]), "") << "depth " << cases[k].depth;
    tm_canvas_free(alone[k]);
    tm_canvas_free(together[k]);
  }
}

// The option: 1 at creation; values outside 0 .. 64 and a null canvas are refused, changing
// nothing; it may be set before or after the fit's room is taken, and reads back as given.
TEST(TmThreads, OptionAndItsRefusals) {
  TmCanvas *cv = tm_canvas_create(5, 3);
  EXPECT_EQ(tm_canvas_get_threads(cv), 1);
  for (int bad : {-1, -64, TM_CANVAS_MAX_THREADS + 1, 1 << 30})
    EXPECT_EQ(tm_canvas_set_threads(cv, bad), -1) << bad;
  EXPECT_EQ(tm_canvas_get_threads(cv), 1);
  EXPECT_EQ(tm_canvas_set_threads(cv, 0), 0);
  EXPECT_EQ(tm_canvas_get_threads(cv), 0);
  EXPECT_EQ(tm_canvas_set_depth(cv, 24), 0);
  EXPECT_EQ(tm_canvas_set_threads(cv, TM_CANVAS_MAX_THREADS), 0);
  EXPECT_EQ(tm_canvas_get_threads(cv), TM_CANVAS_MAX_THREADS);
  EXPECT_EQ(tm_canvas_set_threads(cv, 2), 0);
  EXPECT_EQ(tm_canvas_get_threads(cv), 2);
  EXPECT_EQ(tm_canvas_set_threads(nullptr, 2), -1);
  EXPECT_EQ(tm_canvas_get_threads(nullptr), -1);
  tm_canvas_free(cv);
}

// On 2, 3, 7 and more threads than rows, a 37 x 23 canvas (rows that divide evenly by none of
// them) gets exactly the cells of one thread, at each depth, with several symbol sets (blocks,
// shades, sextants, font glyphs) and every kind of dither; error diffusion and random dither
// also leave the same generator state.
TEST(TmThreads, CellsAreThoseOfOneThread) {
  const Picture pic;
  const uint32_t sets[] = {BLOCKS, BLOCKS | TM_SYMBOLS_SHADE,
                           TM_SYMBOLS_SEXTANT | TM_SYMBOLS_ASCII | TM_SYMBOLS_LINE, TM_SYMBOLS_ALL};
  const int dithers[] = {TM_DITHER_NONE, TM_DITHER_ORDERED2, TM_DITHER_ORDERED8, TM_DITHER_RANDOM,
                         TM_DITHER_DIFFUSE};
  for (int depth : {16, 256, 24})
    for (uint32_t s : sets)
      for (int dither : dithers) {
        TmCanvas *one = fit_canvas(37, 23, depth, s, dither, 1);
        convert_twice(one, pic);
        for (int threads : {2, 3, 7, 40}) {
          TmCanvas *many = fit_canvas(37, 23, depth, s, dither, threads);
          convert_twice(many, pic);
          EXPECT_EQ(difference(many, one), "") << "depth " << depth << " sets " << s << " dither "
                                               << dither << " threads " << threads;
          tm_canvas_free(many);
        }
        tm_canvas_free(one);
      }
}

}  // namespace
