// mesh_draw.cpp -- back-face removal and the fill of every face of a transformed mesh.
#include "mesh3d/mesh3d.h"

void mesh_draw(const Mesh *mesh, Pixel *picture) {
  if (mesh->face_count <= 0 || !mesh->faces || !mesh->vertices) return;
  const uint32_t n = mesh->vertex_count > 0 ? (uint32_t)mesh->vertex_count : 0;
  for (int32_t i = 0; i < mesh->face_count; ++i) {
    const MeshFace &f = mesh->faces[i];
    // A loaded mesh never fails this; a record put together by hand might.
    if (f.idx0 >= n || f.idx1 >= n || f.idx2 >= n) continue;
    const MeshVertex *p0 = &mesh->vertices[f.idx0];
    const MeshVertex *p1 = &mesh->vertices[f.idx1];
    const MeshVertex *p2 = &mesh->vertices[f.idx2];
    // Counter-clockwise on the screen (rows grow downwards) faces away; collinear is drawn.
    double lhs = ((double)p1->sx - p2->sx) * ((double)p0->sy - p1->sy);
    double rhs = ((double)p1->sy - p2->sy) * ((double)p0->sx - p1->sx);
    if (lhs > rhs) continue;
    tri_fill(p0, p1, p2, f.r, f.g, f.b, picture);
  }
}
