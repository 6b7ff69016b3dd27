// bench_demo_show.cpp -- the whole show in the offline renderer, without output files
#include <string.h>

#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "demo/demo.h"

// One iteration is the whole show at 25 frames per second, from the title to the closing
// scene, with the soundtrack rendered offline and the terminal bytes kept in memory.
static void BM_WholeShowOffline(benchmark::State &state) {
  if (assets_check(DATA_DIR) != nullptr) {
    state.SkipWithError("generated data missing: run in the build folder");
    return;
  }
  CaptureOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.fps = 25;
  CaptureStats stats;
  long frames = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (capture_run(&opt, &stats) != 0) {
      state.SkipWithError("the show did not run");
      return;
    }
    frames += stats.frames;
    bytes += stats.frame_bytes;
  }
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = frames ? (double)bytes / frames : 0.0;
  state.counters["frames"] = (double)stats.frames;
}
BENCHMARK(BM_WholeShowOffline)->Unit(benchmark::kSecond)->Iterations(3);
