// bench_tm_convert.cpp -- tm_convert over a whole 160 x 100 frame in every mode.
#include "textmode/textmode.h"

#include <vector>

#include <benchmark/benchmark.h>

#include "textmode/tm_con_null.h"

namespace {

// A busy frame: hue sweeps across, value down, with grain from the shared generator.
std::vector<unsigned char> busy_frame() {
  std::vector<unsigned char> px(160 * 100 * 4);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      unsigned char *p = &px[(y * 160 + x) * 4];
      int grain = tm_rand() & 31;
      p[0] = (unsigned char)((x * 255 / 159 + grain) & 255);
      p[1] = (unsigned char)((y * 255 / 99 + 2 * grain) & 255);
      p[2] = (unsigned char)(((x + y) * 2 + 3 * grain) & 255);
      p[3] = 255;
    }
  return px;
}

void convert_frame(benchmark::State &state, int colours, int sampling, int dither) {
  tmcon_null_reset();
  tm_init();
  tm_option(colours);
  tm_option(sampling);
  tm_option(dither);
  std::vector<unsigned char> px = busy_frame();
  SurfaceDesc *d = tm_surface_create(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
  for (auto _ : state) {
    tm_convert(0, 0, 79, 49, d, px.data());
    benchmark::DoNotOptimize(tm_grid()->characters[0]);
    benchmark::ClobberMemory();
  }
  state.counters["cells"] = benchmark::Counter(4000.0 * state.iterations(),
                                               benchmark::Counter::kIsRate);
  tm_surface_free(d);
  tm_shutdown();
}

// The show's own modes.
BENCHMARK_CAPTURE(convert_frame, pair_area_random, TM_COLOURS_PAIR, TM_SAMPLE_AREA,
                  TM_DITHER_RANDOM);
// Pair colours with the other dithers and centre sampling.
BENCHMARK_CAPTURE(convert_frame, pair_area_none, TM_COLOURS_PAIR, TM_SAMPLE_AREA, TM_DITHER_NONE);
BENCHMARK_CAPTURE(convert_frame, pair_area_ordered2, TM_COLOURS_PAIR, TM_SAMPLE_AREA,
                  TM_DITHER_ORDERED2);
BENCHMARK_CAPTURE(convert_frame, pair_area_ordered4, TM_COLOURS_PAIR, TM_SAMPLE_AREA,
                  TM_DITHER_ORDERED4);
BENCHMARK_CAPTURE(convert_frame, pair_area_ordered8, TM_COLOURS_PAIR, TM_SAMPLE_AREA,
                  TM_DITHER_ORDERED8);
BENCHMARK_CAPTURE(convert_frame, pair_centre_random, TM_COLOURS_PAIR, TM_SAMPLE_CENTRE,
                  TM_DITHER_RANDOM);
// Ink colours.
BENCHMARK_CAPTURE(convert_frame, ink_area_random, TM_COLOURS_INK, TM_SAMPLE_AREA,
                  TM_DITHER_RANDOM);
BENCHMARK_CAPTURE(convert_frame, ink_area_none, TM_COLOURS_INK, TM_SAMPLE_AREA, TM_DITHER_NONE);
BENCHMARK_CAPTURE(convert_frame, ink_area_ordered4, TM_COLOURS_INK, TM_SAMPLE_AREA,
                  TM_DITHER_ORDERED4);
BENCHMARK_CAPTURE(convert_frame, ink_centre_ordered8, TM_COLOURS_INK, TM_SAMPLE_CENTRE,
                  TM_DITHER_ORDERED8);

// The whole show step: conversion of the frame plus the whole-grid write to the null console.
void show_frame(benchmark::State &state) {
  tmcon_null_reset();
  tm_open();
  std::vector<unsigned char> px = busy_frame();
  for (auto _ : state) tm_show(px.data());
  tm_close();
}
BENCHMARK(show_frame);

}  // namespace
