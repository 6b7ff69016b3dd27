// mesh_transform.cpp -- carries a placed mesh into view space and projects it on the screen.
#include "mesh3d/mesh3d.h"

void mesh_transform(Mesh *mesh) {
  if (mesh->vertex_count <= 0 || !mesh->vertices) return;
  Matrix4 t, rx, ry, m1, m;
  mat_translation(&t, mesh->pos_x, mesh->pos_y, mesh->pos_z);
  mat_rotation_x(&rx, mesh->angle_x);
  mat_rotation_y(&ry, mesh->angle_y);
  // Row vectors: the X turn acts first, then the Y turn, then the move.
  mat_multiply(&m1, &rx, &ry);
  mat_multiply(&m, &m1, &t);
  mat_transform_vertices(mesh->vertices, mesh->vertex_count, &m);

  const double scale = PROJ_SCALE, depth_scale = PROJ_DEPTH_SCALE, aspect = PROJ_ASPECT;
  const double centre_x = FB_WIDTH / 2, centre_y = FB_HEIGHT / 2;
  for (int32_t i = 0; i < mesh->vertex_count; ++i) {
    MeshVertex &v = mesh->vertices[i];
    double x = v.sx, y = v.sy, z = v.sz;
    v.sx = (float)((x * scale) / (depth_scale * z) + centre_x);
    v.sy = (float)(centre_y - (y * scale) / ((depth_scale * z) * aspect));
  }
}
