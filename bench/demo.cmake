# Driver benchmarks: the whole show in the offline renderer (run in the build folder).
if(TARGET demo_capture)
  qm_bench(bench_demo_show
    SOURCES bench_demo_show.cpp
    LIBS demo_capture demo_core cellpng textmode textmode_memory)
endif()
