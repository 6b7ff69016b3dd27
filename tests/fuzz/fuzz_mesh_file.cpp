// fuzz_mesh_file.cpp -- .r3d models: any text through the loader and the start-up check, and a
// model that loads is placed, transformed and drawn (every face index must name a vertex).
// Input: the placement's depth and turn (2 bytes), then the file.
#include <stdlib.h>

#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "tests/fuzz/fuzz_local.h"
#include "textmode/tm_rand.h"

// The loader's messages would fill standard output, one per input; they are not what is tested.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in = {data, size, 0};
  const float depth = 20.0f + fuzz_u8(&in), turn = fuzz_u8(&in) / 40.0f;
  size_t n = 0;
  const uint8_t *file = fuzz_rest(&in, &n);
  const char *path = fuzz_memory_file(file, n);
  if (path == nullptr) return 0;

  Mesh mesh = Mesh();
  const uint32_t before = tm_rand_state();
  const int loaded = mesh_load(path, &mesh);
  FUZZ_CHECK(mesh_check(path) == loaded);
  if (!loaded) {
    FUZZ_CHECK(mesh.vertex_count == 0 && mesh.face_count == 0);
    FUZZ_CHECK(mesh.vertices == nullptr && mesh.faces == nullptr);
    FUZZ_CHECK(tm_rand_state() == before);  // a rejected file draws nothing
    return 0;
  }
  FUZZ_CHECK(mesh.vertex_count >= 0 && mesh.face_count >= 0);
  for (int32_t i = 0; i < mesh.face_count; ++i) {
    const MeshFace &f = mesh.faces[i];
    FUZZ_CHECK(f.idx0 < (uint32_t)mesh.vertex_count && f.idx1 < (uint32_t)mesh.vertex_count &&
               f.idx2 < (uint32_t)mesh.vertex_count);
    FUZZ_CHECK(f.r < 128 && f.g < 128 && f.b < 128);
  }
  mesh_set_colour(&mesh, 255, 255, 255);
  mesh_place(&mesh, 0.0f, 0.0f, depth, turn, -turn);
  zbuf_clear();
  mesh_transform(&mesh);
  mesh_draw(&mesh, fx_frame_buffer());
  mesh_free(&mesh);
  mesh_free(&mesh);
  return 0;
}
