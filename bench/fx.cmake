# Pixel effects over the whole frame.
qm_bench(bench_fx SOURCES bench_fx_effects.cpp LIBS fx textmode)
