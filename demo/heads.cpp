// heads.cpp -- the head-model sequence: an upper model and a jaw that close in, bite and recede
#include <math.h>

#include "demo/demo.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"

int32_t heads_start = -1;
int32_t heads_pair = 0;

// Largest d whose square still fits a signed 32-bit integer.
static const int32_t HEADS_MAX_BITE_MS = 46340;

static bool mesh_usable(const Mesh *m) {
  return m->vertex_count > 0 && m->face_count > 0 && m->vertices != nullptr && m->faces != nullptr;
}

void heads_frame(int32_t now) {
  const int32_t t = (int32_t)((uint32_t)now - (uint32_t)heads_start);
  float a, s, z;
  int32_t e;
  if (t < 100) {
    a = (float)(25 - t / 4);
    z = 20.0f;
    s = 0.0f;
    e = t;
  } else {
    const int32_t d = t - 100;
    if (d > HEADS_MAX_BITE_MS) {
      // Resumed far too late to place anything sensibly: the sequence just ends.
      heads_start = -1;
      return;
    }
    a = (float)(5 * fx_cos(0.025 * d));
    s = (float)(0.5 * fx_sin(0.025 * d));
    z = (float)(0.1 * (d * d / 1500) + 20);
    e = d;
  }
  a = fabsf(a);
  const float yu = a - 7.0f;
  const float yl = -a - 7.0f;

  // Pairs outside 1..3 would name meshes beyond the six: such a sequence shows nothing.
  const int n = heads_pair;
  if (n >= 1 && n <= 3) {
    Mesh *order[4] = {&meshes[2 * n - 2], &meshes[2 * n - 1], &meshes[4], &meshes[5]};
    mesh_place(order[0], 0.0f, yu, z, s, 0.0f);
    mesh_place(order[1], 0.0f, yu, z, s, 0.0f);
    mesh_place(order[2], 0.0f, yl, z, s, 0.0f);
    mesh_place(order[3], 0.0f, yl, z, s, 0.0f);
    for (Mesh *m : order)
      if (mesh_usable(m)) mesh_transform(m);
    for (Mesh *m : order)
      if (mesh_usable(m)) mesh_draw(m, demo_frame);
  }

  if (e > 3000) heads_start = -1;
}
