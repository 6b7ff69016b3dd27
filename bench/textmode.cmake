# Renderer benchmarks: the cell conversion of a whole frame and the colour-pair table build.
qm_bench(bench_textmode
  SOURCES bench_tm_convert.cpp bench_tm_pairs.cpp
  LIBS textmode textmode_null)
