// bench_term_encode.cpp -- the terminal frame encoder: time and bytes per frame, both colour
// modes, changed cells only or whole frames; libcaca's ANSI export of the same grids beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/bench_term_frames.h"
#include "textmode/tm_ansi_local.h"

#include <caca.h>

// Args: scene, colour mode (16 or 24), changed cells only (0 or 1).
static void BM_TermEncode(benchmark::State &state) {
  const BenchFrames &frames = bench_scene((int)state.range(0));
  TmAnsi enc;
  tm_ansi_init(&enc, (int)state.range(1));
  enc.changed_only = (int)state.range(2);
  size_t bytes = 0, count = 0, f = 0;
  for (auto _ : state) {
    const char *out;
    size_t n;
    tm_ansi_frame(&enc, frames[f].data(), BENCH_COLS, BENCH_ROWS, &out, &n);
    benchmark::DoNotOptimize(out);
    bytes += n;
    count++;
    f = (f + 1) % frames.size();
  }
  tm_ansi_free(&enc);
  state.counters["bytes_per_frame"] = (double)bytes / (double)count;
  state.SetBytesProcessed((int64_t)bytes);
  state.SetLabel(BENCH_SCENE_NAMES[state.range(0)]);
}
BENCHMARK(BM_TermEncode)
    ->ArgNames({"scene", "colours", "changed_only"})
    ->ArgsProduct({{0, 1, 2, 3}, {16, 24}, {0, 1}});

// libcaca's exports of the same grids (always whole frames). Args: scene, format (0 "ansi",
// 1 "utf8").
static void BM_CacaExport(benchmark::State &state) {
  const BenchFrames &frames = bench_scene((int)state.range(0));
  const char *format = state.range(1) ? "utf8" : "ansi";
  caca_canvas_t *cv = caca_create_canvas(BENCH_COLS, BENCH_ROWS);
  size_t bytes = 0, count = 0, f = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<TmConCell> &cells = frames[f];
    for (int y = 0; y < BENCH_ROWS; y++)
      for (int x = 0; x < BENCH_COLS; x++) {
        const TmConCell &c = cells[(size_t)y * BENCH_COLS + x];
        // libcaca numbers its 16 colours the console's way (bit 0 blue).
        caca_set_color_ansi(cv, (uint8_t)(c.attr & 15), (uint8_t)((c.attr >> 4) & 15));
        caca_put_char(cv, x, y, c.ch ? c.ch : ' ');
      }
    state.ResumeTiming();
    size_t n = 0;
    void *out = caca_export_canvas_to_memory(cv, format, &n);
    benchmark::DoNotOptimize(out);
    free(out);
    bytes += n;
    count++;
    f = (f + 1) % frames.size();
  }
  caca_free_canvas(cv);
  state.counters["bytes_per_frame"] = (double)bytes / (double)count;
  state.SetLabel(std::string(BENCH_SCENE_NAMES[state.range(0)]) + " " + format);
}
BENCHMARK(BM_CacaExport)->ArgNames({"scene", "utf8"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
