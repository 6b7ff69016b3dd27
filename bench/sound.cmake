# Benchmarks of the sound layer: CPU time per second of music.
if(TARGET sound AND TARGET xmwrite)
  qm_bench(bench_sound SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_sound_render.cpp LIBS sound xmwrite)
endif()
