// mat_ops.cpp -- 4 x 4 matrices: translation, the two turns, product, vertex transform.
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"

// Builds translations and turns by overwriting entries of an identity, chains them by product and
// runs vertices through the result. Vectors are rows, so the left factor of a product acts first.
// The view-space results land in sx, sy, sz, where mesh_transform then projects them in place.
static void mat_identity(Matrix4 *out) {
  for (int i = 0; i < 16; ++i) out->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mat_translation(Matrix4 *out, float x, float y, float z) {
  mat_identity(out);
  out->m[12] = x;
  out->m[13] = y;
  out->m[14] = z;
}

// At a = pi/2 row 2 becomes about (1, 0, 0), so a point on +z swings to +x.
void mat_rotation_y(Matrix4 *out, float a) {
  float c = (float)fx_cos((double)a), s = (float)fx_sin((double)a);
  mat_identity(out);
  out->m[0] = c;
  out->m[2] = -s;
  out->m[8] = s;
  out->m[10] = c;
}

void mat_rotation_x(Matrix4 *out, float a) {
  float c = (float)fx_cos((double)a), s = (float)fx_sin((double)a);
  mat_identity(out);
  out->m[5] = c;
  out->m[6] = s;
  out->m[9] = -s;
  out->m[10] = c;
}

void mat_multiply(Matrix4 *out, const Matrix4 *a, const Matrix4 *b) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Each partial sum is kept in the float element, as the element is built up.
      float &o = out->m[4 * i + j];
      // Cleared before a and b are read for this element, so an out that aliased either would
      // corrupt later sums.
      o = 0.0f;
      for (int k = 0; k < 4; ++k)
        o = (float)((double)o + (double)a->m[4 * i + k] * b->m[4 * k + j]);
    }
  }
}

void mat_transform_vertices(MeshVertex *vertices, int32_t count, const Matrix4 *m) {
  const float *e = m->m;
  for (int32_t i = 0; i < count; ++i) {
    MeshVertex &v = vertices[i];
    // x, y, z are only read, so repeated calls do not accumulate.
    double x = v.x, y = v.y, z = v.z;
    v.sx = (float)(x * e[0] + y * e[4] + z * e[8] + e[12]);
    v.sy = (float)(x * e[1] + y * e[5] + z * e[9] + e[13]);
    v.sz = (float)(x * e[2] + y * e[6] + z * e[10] + e[14]);
  }
}
