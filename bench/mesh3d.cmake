# Mesh transform and fill.
qm_bench(bench_mesh3d SOURCES bench_mesh_fill.cpp LIBS mesh3d fx textmode)
