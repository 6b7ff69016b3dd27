// bench_tm_convert.cpp -- tm_convert over whole 160 x 100 frames in every mode, by each path
// (the cell walk; the batched path without vector kernels, with SSE2 and with AVX2), and the
// show's mode beside libcaca's full16 random dither of the same frames, with the ratio, in one
// run.
#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <caca.h>

#include "textmode/con/tm_con_null.h"
#include "textmode/internal/tm_local.h"

namespace {

// Four frames stay in the level-2 cache, as the frame the show has just drawn does.
enum { FRAMES = 4 };

// Frames like the show's: a hue sweep, value down, with grain from a generator of its own;
// each frame shifted and with its own grain, so that the cells differ from frame to frame.
const std::vector<std::vector<unsigned char>> &frames() {
  static std::vector<std::vector<unsigned char>> f;
  if (!f.empty()) return f;
  uint32_t seed = 1;
  for (int k = 0; k < FRAMES; ++k) {
    std::vector<unsigned char> px(160 * 100 * 4);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 160; ++x) {
        unsigned char *p = &px[(y * 160 + x) * 4];
        seed = seed * 1103515245u + 12345u;
        int grain = (int)(seed >> 16) & 31;
        int xx = x + 9 * k;
        p[0] = (unsigned char)((xx * 255 / 159 + grain) & 255);
        p[1] = (unsigned char)((y * 255 / 99 + 2 * grain + 20 * k) & 255);
        p[2] = (unsigned char)(((xx + y) * 2 + 3 * grain) & 255);
        p[3] = 255;
      }
    f.push_back(px);
  }
  return f;
}

const char *path_name(int path) {
  switch (path) {
    case TM_PATH_REFERENCE: return "walk";
    case TM_PATH_SCALAR: return "scalar";
    case TM_PATH_SSE2: return "sse2";
    default: return "avx2";
  }
}

void convert_frame(benchmark::State &state, int colours, int sampling, int dither, int path) {
  tmcon_null_reset();
  tm_init();
  tm_option(colours);
  tm_option(sampling);
  tm_option(dither);
  if (!tm_convert_use_path(path)) {
    state.SkipWithError("this processor cannot run the path");
    tm_shutdown();
    return;
  }
  const auto &f = frames();
  SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  int k = 0;
  for (auto _ : state) {
    tm_convert(0, 0, 79, 49, d, f[k].data());
    k = (k + 1) % FRAMES;
    benchmark::DoNotOptimize(tm_grid()->characters[0]);
    benchmark::ClobberMemory();
  }
  state.counters["cells"] =
      benchmark::Counter(4000.0 * state.iterations(), benchmark::Counter::kIsRate);
  tm_surface_free(d);
  tm_convert_use_path(TM_PATH_AUTO);
  tm_shutdown();
}

struct ModeCase {
  const char *name;
  int colours, sampling, dither;
};
const ModeCase MODES[] = {
    {"pair_area_random", TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_RANDOM},  // the show's
    {"pair_area_none", TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_NONE},
    {"pair_area_ordered2", TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_ORDERED2},
    {"pair_area_ordered4", TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_ORDERED4},
    {"pair_area_ordered8", TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_ORDERED8},
    {"pair_centre_random", TM_COLOURS_PAIR, TM_SAMPLE_CENTRE, TM_DITHER_RANDOM},
    {"pair_centre_ordered4", TM_COLOURS_PAIR, TM_SAMPLE_CENTRE, TM_DITHER_ORDERED4},
    {"ink_area_random", TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_RANDOM},
    {"ink_area_none", TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE},
    {"ink_area_ordered4", TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_ORDERED4},
    {"ink_centre_random", TM_COLOURS_INK, TM_SAMPLE_CENTRE, TM_DITHER_RANDOM},
    {"ink_centre_ordered8", TM_COLOURS_INK, TM_SAMPLE_CENTRE, TM_DITHER_ORDERED8},
};

const int registered = [] {
  for (const ModeCase &m : MODES)
    for (int path : {TM_PATH_REFERENCE, TM_PATH_SCALAR, TM_PATH_SSE2, TM_PATH_AVX2}) {
      std::string name = std::string("convert/") + m.name + "/" + path_name(path);
      benchmark::RegisterBenchmark(name.c_str(), convert_frame, m.colours, m.sampling, m.dither,
                                   path);
    }
  return 0;
}();

caca_dither_t *caca_show_dither() {
  // libcaca's counterpart of the show's mode: 16 colours, random dither, area prefilter.
  caca_dither_t *dither = caca_create_dither(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_set_dither_color(dither, "full16");
  caca_set_dither_algorithm(dither, "random");
  caca_set_dither_antialias(dither, "prefilter");
  return dither;
}

void caca_full16_random(benchmark::State &state) {
  caca_canvas_t *cv = caca_create_canvas(80, 50);
  caca_dither_t *dither = caca_show_dither();
  const auto &f = frames();
  int k = 0;
  for (auto _ : state) {
    caca_dither_bitmap(cv, 0, 0, 80, 50, dither, f[k].data());
    k = (k + 1) % FRAMES;
    benchmark::ClobberMemory();
  }
  caca_free_dither(dither);
  caca_free_canvas(cv);
}
BENCHMARK(caca_full16_random);

// Both in turn on the same frames, timed alike: the ratio is the figure that counts. Arg: the
// path (TM_PATH_AUTO: AVX2 where the processor has it).
void show_mode_against_caca(benchmark::State &state) {
  typedef std::chrono::steady_clock Clock;
  tmcon_null_reset();
  tm_init();
  tm_option(TM_COLOURS_PAIR);
  tm_option(TM_SAMPLE_AREA);
  tm_option(TM_DITHER_RANDOM);
  if (!tm_convert_use_path((int)state.range(0))) {
    state.SkipWithError("this processor cannot run the path");
    tm_shutdown();
    return;
  }
  state.SetLabel(state.range(0) == TM_PATH_AUTO ? "auto" : path_name((int)state.range(0)));
  SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  caca_canvas_t *cv = caca_create_canvas(80, 50);
  caca_dither_t *dither = caca_show_dither();
  const auto &f = frames();
  double ours = 0, theirs = 0;
  int k = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 10; ++i) tm_convert(0, 0, 79, 49, d, f[(k + i) % FRAMES].data());
    Clock::time_point t1 = Clock::now();
    caca_dither_bitmap(cv, 0, 0, 80, 50, dither, f[k].data());
    Clock::time_point t2 = Clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count() / 10;
    theirs += std::chrono::duration<double, std::micro>(t2 - t1).count();
    k = (k + 1) % FRAMES;
    benchmark::ClobberMemory();
  }
  double n = (double)state.iterations();
  state.counters["ours_us"] = ours / n;
  state.counters["caca_us"] = theirs / n;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  caca_free_dither(dither);
  caca_free_canvas(cv);
  tm_surface_free(d);
  tm_convert_use_path(TM_PATH_AUTO);
  tm_shutdown();
}
BENCHMARK(show_mode_against_caca)
    ->Arg(TM_PATH_AUTO)
    ->Arg(TM_PATH_SSE2)
    ->Arg(TM_PATH_SCALAR)
    ->Arg(TM_PATH_REFERENCE);

// The whole show step: conversion of the frame plus the whole-grid write to the null console.
void show_frame(benchmark::State &state) {
  tmcon_null_reset();
  tm_open();
  const auto &f = frames();
  int k = 0;
  for (auto _ : state) {
    tm_show(f[k].data());
    k = (k + 1) % FRAMES;
  }
  tm_close();
}
BENCHMARK(show_frame);

}  // namespace
