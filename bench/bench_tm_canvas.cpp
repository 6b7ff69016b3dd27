// bench_tm_canvas.cpp -- large pictures: the conversion of pictures from 640 x 400 to 3840 x
// 2160 into the 80 x 50 grid and a 160 x 50 canvas by each path against one plain read of their
// pixels (the area sums stream the rows: within 1.5 reads at every size), and canvases of
// 160 x 50 and 320 x 100 cells from a 1280 x 800 photo against libcaca's caca_dither_bitmap
// at the same sizes, each pair timed in turn with the ratio; and each colour depth and symbol
// set of a canvas, from the show's 160 x 100 frame into 80 x 50 cells and from the 1280 x 800
// photo and a 3840 x 2160 picture into 160 x 50, against libcaca and one plain read of the
// pixels, the three in turn, with the time a cell; and the symbol fit in the viewer's mode at
// each depth, a first conversion and a second, from a 451 x 300 picture into 160 x 50 and
// 80 x 40 cells. The photo is QM_PHOTO_DIR's photo1280.png (bench/photos.sh makes it); without
// it a made-up picture stands in, and the label says so.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <caca.h>
#include <stb_image.h>

#include "textmode/con/tm_con_null.h"
#include "textmode/internal/tm_local.h"

namespace {

typedef std::chrono::steady_clock Clock;

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct Picture {
  int w, h;
  std::vector<unsigned char> rgba;
  bool photo;
};

// A made-up picture: a hue sweep with grain.
Picture made_up(int w, int h) {
  Picture p{w, h, std::vector<unsigned char>((size_t)w * h * 4), false};
  uint32_t seed = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *q = &p.rgba[((size_t)y * w + x) * 4];
      seed = seed * 1103515245u + 12345u;
      const int grain = (int)(seed >> 16) & 31;
      q[0] = (unsigned char)((x * 255 / w + grain) & 255);
      q[1] = (unsigned char)((y * 255 / h + 2 * grain) & 255);
      q[2] = (unsigned char)(((x + y) * 255 / (w + h) + 3 * grain) & 255);
      q[3] = 255;
    }
  return p;
}

const Picture &photo1280() {
  static Picture p;
  if (!p.rgba.empty()) return p;
  const char *dir = getenv("QM_PHOTO_DIR");
  int w = 0, h = 0, c = 0;
  unsigned char *px =
      dir ? stbi_load((std::string(dir) + "/photo1280.png").c_str(), &w, &h, &c, 4) : nullptr;
  if (px && w == 1280 && h == 800) {
    p = {w, h, std::vector<unsigned char>(px, px + (size_t)w * h * 4), true};
  } else {
    p = made_up(1280, 800);
  }
  if (px) stbi_image_free(px);
  return p;
}

// Pictures by width: 640 x 400, 1280 x 800 (the photo), 1920 x 1080, 3840 x 2160.
const Picture &picture(int w) {
  static Picture p640, p1920, p3840;
  if (w == 1280) return photo1280();
  Picture &p = w == 640 ? p640 : w == 1920 ? p1920 : p3840;
  if (p.rgba.empty())
    p = w == 640 ? made_up(640, 400) : w == 1920 ? made_up(1920, 1080) : made_up(3840, 2160);
  return p;
}

// On a busy machine the least of the repetitions is the one least disturbed.
double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// One plain read of every pixel: their bytes summed, which the compiler vectorises.
uint64_t plain_read(const unsigned char *px, size_t n) {
  const uint64_t *words = (const uint64_t *)px;
  uint64_t s0 = 0, s1 = 0;
  for (size_t i = 0; i + 1 < n / 8; i += 2) {
    s0 += (words[i] & 0x00FF00FF00FF00FFull) + ((words[i] >> 8) & 0x00FF00FF00FF00FFull);
    s1 += (words[i + 1] & 0x00FF00FF00FF00FFull) + ((words[i + 1] >> 8) & 0x00FF00FF00FF00FFull);
  }
  return s0 + s1;
}

const char *path_name(int path) {
  switch (path) {
    case TM_PATH_REFERENCE: return "walk";
    case TM_PATH_SCALAR: return "scalar";
    case TM_PATH_SSE2: return "sse2";
    default: return "avx2";
  }
}

// The conversion of a w x h picture (the show's mode: pair colours, area sampling, random
// dither) into the 80 x 50 grid, or into a canvas of 160 x 50 cells (a picture shown on a wide
// terminal), against one read of its pixels, in turn; and the same cells from centre samples
// (a pixel a cell), so that the difference is the time of the area sums alone: sums_reads is
// that time over the read's. The pictures from 1920 x 1080 on are larger than the caches hold
// together, so every read of them comes from memory. Args: width, path, columns (80: the grid,
// 160: the canvas).
void sampler_against_read(benchmark::State &state) {
  const Picture &p = picture((int)state.range(0));
  const bool grid = state.range(2) == 80;
  tmcon_null_reset();
  tm_init();
  tm_option(TM_COLOURS_PAIR);
  tm_option(TM_DITHER_RANDOM);
  if (!tm_convert_use_path((int)state.range(1))) {
    state.SkipWithError("this processor cannot run the path");
    tm_shutdown();
    return;
  }
  state.SetLabel(std::string(path_name((int)state.range(1))) + (p.photo ? " photo" : " made-up"));
  SurfaceDesc *d = tm_surface_create(32, p.w, p.h, p.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  TmCanvas *area = grid ? nullptr : tm_canvas_create(160, 50);
  TmCanvas *centre = grid ? nullptr : tm_canvas_create(160, 50);
  if (!grid) {
    tm_canvas_option(area, TM_DITHER_RANDOM);
    tm_canvas_option(centre, TM_DITHER_RANDOM);
    tm_canvas_option(centre, TM_SAMPLE_CENTRE);
  }
  double ours = 0, centred = 0, read = 0;
  uint64_t sink = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    if (grid) {
      tm_option(TM_SAMPLE_AREA);
      tm_convert(0, 0, 79, 49, d, p.rgba.data());
    } else {
      tm_canvas_convert(area, 0, 0, 159, 49, d, p.rgba.data());
    }
    ours += us_since(t0);
    t0 = Clock::now();
    sink += plain_read(p.rgba.data(), p.rgba.size());
    read += us_since(t0);
    t0 = Clock::now();
    if (grid) {
      tm_option(TM_SAMPLE_CENTRE);
      tm_convert(0, 0, 79, 49, d, p.rgba.data());
    } else {
      tm_canvas_convert(centre, 0, 0, 159, 49, d, p.rgba.data());
    }
    centred += us_since(t0);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
  const double n = (double)state.iterations();
  state.counters["convert_us"] = ours / n;
  state.counters["read_us"] = read / n;
  state.counters["reads"] = read > 0 ? ours / read : 0;
  state.counters["sums_reads"] = read > 0 ? (ours - centred) / read : 0;
  tm_canvas_free(centre);
  tm_canvas_free(area);
  tm_surface_free(d);
  tm_convert_use_path(TM_PATH_AUTO);
  tm_shutdown();
}
BENCHMARK(sampler_against_read)
    ->ArgsProduct({{640, 1280, 1920, 3840},
                   {TM_PATH_AVX2, TM_PATH_SSE2, TM_PATH_SCALAR, TM_PATH_REFERENCE},
                   {80, 160}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", least);

// A canvas of cols x rows cells from the 1280 x 800 photo against libcaca's dither of it into
// a canvas of the same size (16 colours, random dither, area prefilter: the counterpart of
// pair colours, random dither, area sampling). Args: cols, rows.
void canvas_against_caca(benchmark::State &state) {
  const Picture &p = photo1280();
  const int cols = (int)state.range(0), rows = (int)state.range(1);
  state.SetLabel(p.photo ? "photo" : "made-up");
  TmCanvas *cv = tm_canvas_create(cols, rows);
  tm_canvas_option(cv, TM_DITHER_RANDOM);
  SurfaceDesc *d = tm_surface_create(32, p.w, p.h, p.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_canvas_t *ccv = caca_create_canvas(cols, rows);
  caca_dither_t *dither = caca_create_dither(32, p.w, p.h, p.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_set_dither_color(dither, "full16");
  caca_set_dither_algorithm(dither, "random");
  caca_set_dither_antialias(dither, "prefilter");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, d, p.rgba.data());
    ours += us_since(t0);
    t0 = Clock::now();
    caca_dither_bitmap(ccv, 0, 0, cols, rows, dither, p.rgba.data());
    theirs += us_since(t0);
    benchmark::ClobberMemory();
  }
  const double n = (double)state.iterations();
  state.counters["ours_us"] = ours / n;
  state.counters["caca_us"] = theirs / n;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  caca_free_dither(dither);
  caca_free_canvas(ccv);
  tm_surface_free(d);
  tm_canvas_free(cv);
}
BENCHMARK(canvas_against_caca)->Args({160, 50})->Args({320, 100})->Unit(benchmark::kMicrosecond);

// Each depth and symbol set of a canvas against libcaca's dither of the same picture into the
// same cells (16 colours, its only kind, random dither, area prefilter) and against one plain
// read of its pixels, the three in turn. Args: picture (0: a 160 x 100 frame into 80 x 50
// cells, 1: the 1280 x 800 photo, 2: a 3840 x 2160 picture, both into 160 x 50), depth, the
// symbol sets (TM_SYMBOLS_* bits).
void mode_against_caca_and_read(benchmark::State &state) {
  static Picture frame;
  if (frame.rgba.empty()) frame = made_up(160, 100);
  const int which = (int)state.range(0);
  const Picture &p = which == 0 ? frame : which == 1 ? photo1280() : picture(3840);
  const int cols = which == 0 ? 80 : 160, rows = 50;
  TmCanvas *cv = tm_canvas_create(cols, rows);
  if (tm_canvas_set_depth(cv, (int)state.range(1)) != 0 ||
      tm_canvas_set_symbols(cv, (uint32_t)state.range(2)) != 0) {
    state.SkipWithError("the canvas takes no such mode");
    tm_canvas_free(cv);
    return;
  }
  state.SetLabel(p.photo ? "photo" : "made-up");
  SurfaceDesc *d = tm_surface_create(32, p.w, p.h, p.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_canvas_t *ccv = caca_create_canvas(cols, rows);
  caca_dither_t *dither = caca_create_dither(32, p.w, p.h, p.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_set_dither_color(dither, "full16");
  caca_set_dither_algorithm(dither, "random");
  caca_set_dither_antialias(dither, "prefilter");
  double ours = 0, theirs = 0, read = 0;
  uint64_t sink = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, d, p.rgba.data());
    ours += us_since(t0);
    t0 = Clock::now();
    caca_dither_bitmap(ccv, 0, 0, cols, rows, dither, p.rgba.data());
    theirs += us_since(t0);
    t0 = Clock::now();
    sink += plain_read(p.rgba.data(), p.rgba.size());
    read += us_since(t0);
    benchmark::DoNotOptimize(sink);
    benchmark::ClobberMemory();
  }
  const double n = (double)state.iterations();
  state.counters["ours_us"] = ours / n;
  state.counters["caca_us"] = theirs / n;
  state.counters["read_us"] = read / n;
  state.counters["ns_per_cell"] = ours / n * 1000.0 / (cols * rows);
  state.counters["caca_ratio"] = ours > 0 ? theirs / ours : 0;  // libcaca's time over ours
  state.counters["reads"] = read > 0 ? ours / read : 0;         // ours in plain reads
  caca_free_dither(dither);
  caca_free_canvas(ccv);
  tm_surface_free(d);
  tm_canvas_free(cv);
}
BENCHMARK(mode_against_caca_and_read)
    ->ArgsProduct({{0, 1, 2},
                   {16, 256, 24},
                   {TM_SYMBOLS_RAMP, TM_SYMBOLS_HALF, TM_SYMBOLS_QUAD, TM_SYMBOLS_EIGHTHS,
                    TM_SYMBOLS_HALF | TM_SYMBOLS_QUAD | TM_SYMBOLS_EIGHTHS, TM_SYMBOLS_SHADE,
                    TM_SYMBOLS_SEXTANT, TM_SYMBOLS_ASCII, TM_SYMBOLS_LINE}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", least);

// The symbol fit in the viewer's default mode at each depth (24-bit and 256 colours: half
// blocks, quadrants and eighths; 16 colours: those and the shades, xterm's palette), from a
// 451 x 300 picture (a photo's size the viewer is often given: the 1280 x 800 photo reduced, or
// a made-up one) into 160 x 50 and 80 x 40 cells. A fresh canvas each time, as a run of the
// viewer converts: "first" includes filling the palette look-ups a canvas needs (at 256 colours
// they are the program's, so only the first iteration fills them), "again"
// is a second conversion into the same canvas. Args: depth, columns, rows, threads (1: the
// calling thread alone; 0: the processors', as the viewer asks).
void fit_viewer_mode(benchmark::State &state) {
  static Picture small;
  if (small.rgba.empty()) {
    const Picture &big = photo1280();
    small = {451, 300, std::vector<unsigned char>((size_t)451 * 300 * 4), big.photo};
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 451; ++x)
        for (int k = 0; k < 4; ++k)
          small.rgba[((size_t)y * 451 + x) * 4 + k] =
              big.rgba[((size_t)(y * 800 / 300) * 1280 + (size_t)(x * 1280 / 451)) * 4 + k];
  }
  const int depth = (int)state.range(0), cols = (int)state.range(1), rows = (int)state.range(2);
  const int threads = (int)state.range(3);
  uint32_t sets = TM_SYMBOLS_HALF | TM_SYMBOLS_QUAD | TM_SYMBOLS_EIGHTHS;
  if (depth == 16) sets |= TM_SYMBOLS_SHADE;
  uint8_t xterm[48];
  tm_palette_builtin(TM_PALETTE_XTERM, xterm);
  state.SetLabel(small.photo ? "photo" : "made-up");
  SurfaceDesc *d = tm_surface_create(32, small.w, small.h, small.w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
  double first = 0, again = 0;
  for (auto _ : state) {
    TmCanvas *cv = tm_canvas_create(cols, rows);
    if (!cv || tm_canvas_set_threads(cv, threads) != 0 || tm_canvas_set_palette(cv, xterm) != 0 ||
        tm_canvas_set_symbols(cv, sets) != 0 || tm_canvas_set_depth(cv, depth) != 0 ||
        tm_canvas_set_dither(cv, TM_DITHER_NONE) != 0) {
      state.SkipWithError("the canvas takes no such mode");
      tm_canvas_free(cv);
      break;
    }
    Clock::time_point t0 = Clock::now();
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, d, small.rgba.data());
    first += us_since(t0);
    t0 = Clock::now();
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, d, small.rgba.data());
    again += us_since(t0);
    benchmark::ClobberMemory();
    tm_canvas_free(cv);
  }
  const double n = (double)state.iterations();
  state.counters["first_us"] = first / n;
  state.counters["again_us"] = again / n;
  state.counters["ns_per_cell"] = again / n * 1000.0 / (cols * rows);
  tm_surface_free(d);
}
BENCHMARK(fit_viewer_mode)
    ->ArgsProduct({{24, 256, 16}, {160}, {50}, {1, 2, 4, 0}})
    ->ArgsProduct({{24, 256, 16}, {80}, {40}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", least);

}  // namespace
