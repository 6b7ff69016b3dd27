// bench_term_encode.cpp -- the terminal frame encoder: time and bytes per frame, both colour
// modes, one or two columns a cell, changed cells only or whole frames; libcaca's ANSI export
// of the same grids beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "bench/bench_term_frames.h"
#include "textmode/internal/tm_ansi_local.h"

#include <caca.h>

// Args: scene, colour mode (16 or 24), changed cells only (0 or 1), terminal columns a cell
// (1, or 2: the wide form on a terminal of twice the grid's width).
static void BM_TermEncode(benchmark::State &state) {
  const BenchFrames &frames = bench_scene((int)state.range(0));
  TmAnsi enc;
  tm_ansi_init(&enc, (int)state.range(1));
  enc.changed_only = (int)state.range(2);
  const int cw = (int)state.range(3);
  tm_ansi_set_screen(&enc, BENCH_COLS * cw, BENCH_ROWS);
  tm_ansi_set_cell_columns(&enc, cw);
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
    ->ArgNames({"scene", "colours", "changed_only", "cell_cols"})
    ->ArgsProduct({{0, 1, 2, 3}, {16, 24}, {0, 1}, {1, 2}});

// Changed cells only against whole frames, in turn on the same frames and timed alike (the
// machine's load drifts less between the two than between two separate benchmarks): the
// changes-only encoder must never be the slower. Args: scene, colour mode.
static void BM_TermEncodeChangedAgainstWhole(benchmark::State &state) {
  typedef std::chrono::steady_clock Clock;
  const BenchFrames &frames = bench_scene((int)state.range(0));
  TmAnsi enc[2];
  for (int co = 0; co < 2; co++) {
    tm_ansi_init(&enc[co], (int)state.range(1));
    enc[co].changed_only = co;
  }
  double us[2] = {0, 0};
  size_t bytes[2] = {0, 0}, count = 0, f = 0;
  for (auto _ : state) {
    for (int co = 0; co < 2; co++) {
      const char *out;
      size_t n;
      Clock::time_point t0 = Clock::now();
      tm_ansi_frame(&enc[co], frames[f].data(), BENCH_COLS, BENCH_ROWS, &out, &n);
      Clock::time_point t1 = Clock::now();
      benchmark::DoNotOptimize(out);
      us[co] += std::chrono::duration<double, std::micro>(t1 - t0).count();
      bytes[co] += n;
    }
    count++;
    f = (f + 1) % frames.size();
  }
  for (int co = 0; co < 2; co++) tm_ansi_free(&enc[co]);
  state.counters["whole_us"] = us[0] / (double)count;
  state.counters["changed_us"] = us[1] / (double)count;
  state.counters["changed_over_whole"] = us[0] > 0 ? us[1] / us[0] : 0;
  state.counters["whole_bytes"] = (double)bytes[0] / (double)count;
  state.counters["changed_bytes"] = (double)bytes[1] / (double)count;
  state.SetLabel(BENCH_SCENE_NAMES[state.range(0)]);
}
BENCHMARK(BM_TermEncodeChangedAgainstWhole)
    ->ArgNames({"scene", "colours"})
    ->ArgsProduct({{0, 1, 2, 3}, {16, 24}});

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
