# Terminal benchmarks: the frame encoder, frames through a pty into libvterm, and libcaca's
# ANSI export of the same grids for comparison.
pkg_check_modules(CACA IMPORTED_TARGET caca)

if(TARGET PkgConfig::CACA)
  qm_bench(bench_term_encode SOURCES bench_term_encode.cpp
    LIBS textmode textmode_memory textmode_ansi PkgConfig::CACA)
else()
  qm_bench(bench_term_encode SOURCES bench_term_encode.cpp LIBS textmode textmode_memory textmode_ansi)
  target_compile_definitions(bench_term_encode PRIVATE QM_NO_CACA)
endif()

if(TARGET PkgConfig::VTERM)
  qm_bench(bench_term_pty SOURCES bench_term_pty.cpp
    LIBS textmode textmode_memory textmode_ansi PkgConfig::VTERM)
endif()
