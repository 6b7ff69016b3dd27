// bench_main.cpp -- the benchmark programs' entry: Google Benchmark's own, except that CSV output
// (--benchmark_format=csv, --benchmark_out_format=csv or BENCHMARK_FORMAT=csv) is written once
// every benchmark has run.
//
// The library's CSV reporter takes its columns from the first benchmark it reports and aborts
// when a later one brings a counter of its own (bench_textmode's comparison with libcaca after
// the conversion's cell rate). Held back to the end, all runs reach it in one call, so its
// header has every counter and a run without one leaves that column empty.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class HeldCsvReporter : public benchmark::CSVReporter {
 public:
  void ReportRuns(const std::vector<Run> &reports) override {
    held_.insert(held_.end(), reports.begin(), reports.end());
  }
  void Finalize() override {
    if (!held_.empty()) benchmark::CSVReporter::ReportRuns(held_);
    held_.clear();
    benchmark::CSVReporter::Finalize();
  }

 private:
  std::vector<Run> held_;
};
#pragma GCC diagnostic pop

// Whether the last --<flag>=... of argv (or else the environment variable) says csv, as the
// library reads them: flags only in the --name=value form, the last one winning.
static bool asks_csv(int argc, char **argv, const char *flag, const char *env) {
  const char *value = getenv(env);
  const size_t n = strlen(flag);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], flag, n) == 0 && argv[i][n] == '=') value = argv[i] + n + 1;
  return value && strcmp(value, "csv") == 0;
}

int main(int argc, char **argv) {
  const bool csv_display = asks_csv(argc, argv, "--benchmark_format", "BENCHMARK_FORMAT");
  const bool csv_file = asks_csv(argc, argv, "--benchmark_out_format", "BENCHMARK_OUT_FORMAT");
  // A file reporter is passed only with --benchmark_out, as the library requires.
  const char *out = getenv("BENCHMARK_OUT");
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--benchmark_out=", 16) == 0) out = argv[i] + 16;
  benchmark::Initialize(&argc, argv);  // takes its flags out of argv
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  HeldCsvReporter display, file;
  benchmark::RunSpecifiedBenchmarks(csv_display ? &display : nullptr,
                                    csv_file && out && *out ? &file : nullptr);
  benchmark::Shutdown();
  return 0;
}
