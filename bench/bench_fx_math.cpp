// bench_fx_math.cpp -- fx_sin, fx_cos and fx_atan beside the C library's, per call.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "fx/fx.h"

namespace {

typedef double (*Fn)(double);

double libm_sin(double x) { return sin(x); }
double libm_cos(double x) { return cos(x); }
double libm_atan(double x) { return atan(x); }

// 4096 arguments spread over lo..hi (geometrically when lo > 0 and hi / lo is large), so
// branches see a mix like the show's.
void BM_Math(benchmark::State &state, Fn f, double lo, double hi) {
  std::vector<double> args(4096);
  const bool geometric = lo > 0.0 && hi / lo > 1e3;
  for (size_t i = 0; i < args.size(); ++i) {
    const double u = (double)((i * 2654435761u) % args.size()) / (double)args.size();
    args[i] = geometric ? lo * pow(hi / lo, u) : lo + (hi - lo) * u;
  }
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : args) sum += f(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)args.size());
}

// The same arguments through fx_atan_n, a row at a time as the tunnel calls it.
void BM_AtanRows(benchmark::State &state, double lo, double hi) {
  std::vector<double> args(4096), out(4096);
  for (size_t i = 0; i < args.size(); ++i)
    args[i] = lo + (hi - lo) * (double)((i * 2654435761u) % args.size()) / (double)args.size();
  for (auto _ : state) {
    for (size_t i = 0; i < args.size(); i += 160)
      fx_atan_n(&args[i], &out[i], (int)(args.size() - i < 160 ? args.size() - i : 160));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)args.size());
}

// Within pi/4 (no reduction), the show's angles (up to some thousands of radians), huge
// arguments (the integer reduction), and the tunnel's ratios.
BENCHMARK_CAPTURE(BM_Math, sin_small_fx, fx_sin, -0.78, 0.78);
BENCHMARK_CAPTURE(BM_Math, sin_small_libm, libm_sin, -0.78, 0.78);
BENCHMARK_CAPTURE(BM_Math, sin_show_fx, fx_sin, -64.0, 4096.0);
BENCHMARK_CAPTURE(BM_Math, sin_show_libm, libm_sin, -64.0, 4096.0);
BENCHMARK_CAPTURE(BM_Math, sin_huge_fx, fx_sin, 1e6, 1e300);
BENCHMARK_CAPTURE(BM_Math, sin_huge_libm, libm_sin, 1e6, 1e300);
BENCHMARK_CAPTURE(BM_Math, cos_show_fx, fx_cos, -64.0, 4096.0);
BENCHMARK_CAPTURE(BM_Math, cos_show_libm, libm_cos, -64.0, 4096.0);
BENCHMARK_CAPTURE(BM_Math, atan_tunnel_fx, fx_atan, -1700.0, 1700.0);
BENCHMARK_CAPTURE(BM_Math, atan_tunnel_libm, libm_atan, -1700.0, 1700.0);
BENCHMARK_CAPTURE(BM_AtanRows, atan_tunnel_rows_fx, -1700.0, 1700.0);
BENCHMARK_CAPTURE(BM_Math, atan_unit_fx, fx_atan, -1.0, 1.0);
BENCHMARK_CAPTURE(BM_Math, atan_unit_libm, libm_atan, -1.0, 1.0);

}  // namespace
