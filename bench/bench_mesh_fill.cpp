// bench_mesh_fill.cpp -- transform and depth-buffered fill of a mesh of a few hundred faces.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "mesh3d/mesh3d.h"

namespace {

// A closed sphere of radius 6 made of rings x segments quads, two faces each, wound so that
// the faces towards the viewer run clockwise on the screen.
struct Sphere {
  std::vector<MeshVertex> vertices;
  std::vector<MeshFace> faces;
  Mesh mesh;
  Sphere(int rings, int segments) {
    for (int i = 0; i <= rings; ++i) {
      double phi = M_PI * i / rings;
      for (int j = 0; j < segments; ++j) {
        double theta = 2.0 * M_PI * j / segments;
        vertices.push_back(MeshVertex{(float)(6 * sin(phi) * cos(theta)), (float)(6 * cos(phi)),
                                      (float)(6 * sin(phi) * sin(theta)), 0, 0, 0});
      }
    }
    for (int i = 0; i < rings; ++i)
      for (int j = 0; j < segments; ++j) {
        uint32_t a = i * segments + j, b = i * segments + (j + 1) % segments;
        uint32_t c = a + segments, d = b + segments;
        uint8_t shade = (uint8_t)(40 + (i * 13 + j * 7) % 200);
        faces.push_back(MeshFace{a, b, c, shade, shade, 255});
        faces.push_back(MeshFace{b, d, c, 255, shade, shade});
      }
    mesh = Mesh{(int32_t)vertices.size(),
                (int32_t)faces.size(),
                vertices.data(),
                faces.data(),
                0,
                0,
                0,
                0,
                0};
  }
};

void BM_MeshFrame(benchmark::State &state) {
  Sphere sphere((int)state.range(0), (int)state.range(1));
  static FrameBuffer pic;
  float turn = 0.0f;
  for (auto _ : state) {
    turn += 0.02f;
    zbuf_clear();
    mesh_place(&sphere.mesh, 0.0f, 0.0f, 20.0f, turn, 0.3f);
    mesh_transform(&sphere.mesh);
    mesh_draw(&sphere.mesh, pic);
    benchmark::ClobberMemory();
  }
  state.counters["faces"] = (double)sphere.faces.size();
  // Pixels the last frame set, to show that the front faces were really filled.
  const float *depth = zbuf_data();
  int covered = 0;
  for (int i = 0; i < FB_PIXELS; ++i) covered += depth[i] < DEPTH_FAR;
  state.counters["pixels"] = covered;
}
BENCHMARK(BM_MeshFrame)->Args({12, 16})->Args({16, 24});

void BM_ZbufClear(benchmark::State &state) {
  for (auto _ : state) {
    zbuf_clear();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ZbufClear);

}  // namespace
