// bench_tm_pairs.cpp -- building the colour-pair table.
#include "textmode/internal/tm_engine.h"

#include <benchmark/benchmark.h>

namespace {

void build_pair_table(benchmark::State &state) {
  for (auto _ : state) {
    tm_build_pair_table();
    // Using an entry after each build keeps its result observable; index 8191 needs at least 8192
    // entries.
    benchmark::DoNotOptimize(tm_pair_table()[8191]);
  }
}
BENCHMARK(build_pair_table);

}  // namespace
