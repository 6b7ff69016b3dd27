// mesh3d.h -- the mesh renderer: .r3d mesh files, 4 x 4 matrices with perspective projection,
// and a flat, depth-buffered triangle fill into a 160 x 100 picture (see fx/fx.h).
// Main thread only.
//
// 3D conventions: the viewer sits at the origin looking along +z; +x is right, +y up; angles
// in radians. Matrices are row-major and act on row vectors from the left, translation in
// row 3. Screen: column sx from 0 at the left (80 is the centre), row sy from 0 at the top
// (50 is the centre), depth sz = view-space z (larger is farther).
#pragma once

#include <stdint.h>

#include "fx/fx.h"

// ---- Meshes -------------------------------------------------------------------------------

// One vertex: model-space position (never changed after loading) and its screen column, row
// and depth, written by mesh_transform (meaningless before the first transform).
struct MeshVertex {
  float x, y, z;
  float sx, sy, sz;
};

// One triangle: indices into the vertex array (from 0) and a flat colour. Drawn only when its
// projected corners run clockwise on the screen (or lie on one line).
struct MeshFace {
  uint32_t idx0, idx1, idx2;
  uint8_t r, g, b;
};

// A model with its placement. The record belongs to the caller; the arrays belong to the
// record. Empty: counts 0, null arrays. A loaded mesh keeps every index below vertex_count.
struct Mesh {
  int32_t vertex_count;
  int32_t face_count;
  MeshVertex *vertices;
  MeshFace *faces;
  float pos_x, pos_y, pos_z;  // the model's origin in view space
  float angle_y;              // turn about the Y axis, radians
  float angle_x;              // turn about the X axis, radians
};

// Loads an .r3d file: white-space separated decimal numbers, line structure meaningless:
//   N, then N records {any number (ignored), x, y, z},
//   M, then M records {any number (ignored), idx0, idx1, idx2};
// counts and indices read as unsigned decimals, the rest as floating-point numbers; anything
// after the last face is ignored. `mesh` must be empty (its arrays are not released). The
// placement is reset to 0. Each face gets the colour r = d1 % 128, g = d2 % 128, b = d3 % 128
// from three tm_rand() draws, face by face (3 * M draws).
// Failure leaves the mesh empty, draws nothing from the generator and returns 0:
// - the file cannot be opened: writes "EEEEEEEEEEEK!!!     file not found!!";
// - an array cannot be had: writes "EEEEEEEEEEEK!!!     not nuff mem!!" (no line breaks);
// - the file ends early, holds text that is not a number, has a face index not below N, or a
//   count that the rest of the file cannot hold: no message.
// Returns 1 when the mesh was loaded.
int mesh_load(const char *path, Mesh *mesh);

// 1 when mesh_load would load the file at path, 0 when it would not. Reads and parses the
// whole file (taking and releasing its arrays), writes no message and draws nothing from the
// generator. For start-up checks.
int mesh_check(const char *path);

// Sets the colour of every face; only the low 8 bits of r, g, b count.
void mesh_set_colour(Mesh *mesh, int r, int g, int b);

// Stores the placement; it takes effect at the next mesh_transform.
void mesh_place(Mesh *mesh, float x, float y, float z, float angle_y, float angle_x);

// Releases both arrays and empties the mesh (counts 0, null arrays); the placement stays.
// Harmless on an empty mesh.
void mesh_free(Mesh *mesh);

// ---- Matrices, transform and projection ---------------------------------------------------

// Sixteen floats, row-major: element (row r, column c) is m[4 * r + c]. Column 3 is never read.
struct Matrix4 {
  float m[16];
};

static constexpr float PROJ_SCALE = 160.0f;       // numerator of the perspective scale
static constexpr float PROJ_DEPTH_SCALE = 1.8f;   // factor on the depth in the divisor
static constexpr float PROJ_ASPECT = 1.3333334f;  // extra divisor of the vertical axis

// The identity with the translation (x, y, z) in row 3.
void mat_translation(Matrix4 *out, float x, float y, float z);
// Turn about Y: (0,0) = cos a, (0,2) = -sin a, (2,0) = sin a, (2,2) = cos a.
void mat_rotation_y(Matrix4 *out, float a);
// Turn about X: (1,1) = cos a, (1,2) = sin a, (2,1) = -sin a, (2,2) = cos a.
void mat_rotation_x(Matrix4 *out, float a);
// out = a * b; each product is added to the float element in the order k = 0..3.
// `out` must be distinct from both inputs.
void mat_multiply(Matrix4 *out, const Matrix4 *a, const Matrix4 *b);
// (sx, sy, sz) = (x, y, z, 1) * m for the first `count` vertices; count < 1 does nothing.
void mat_transform_vertices(MeshVertex *vertices, int32_t count, const Matrix4 *m);

// Turns each vertex about X by angle_x, then about Y by angle_y, moves it by the position and
// projects it: sx = X * 160 / (1.8 Z) + 80, sy = 50 - Y * 160 / (1.8 Z * 1.3333334), sz = Z.
// No clipping: a vertex at Z <= 0 gives meaningless screen values (mesh_draw skips faces whose
// values are not finite or are huge). A mesh with no vertices is left unchanged.
void mesh_transform(Mesh *mesh);

// ---- Depth-buffered fill ------------------------------------------------------------------

static constexpr float DEPTH_FAR = 10000.0f;  // every depth entry after zbuf_clear

// The depth buffer: FB_PIXELS floats indexed like the frame buffer (y * FB_WIDTH + x), static.
float *zbuf_data(void);

// Sets every depth entry to DEPTH_FAR.
void zbuf_clear(void);

// Fills the triangle (only sx, sy, sz of the vertices are read) with the pixel {r, g, b, 0}
// wherever its depth is nearer than or as near as the depth buffer's entry, and lowers the entry.
// Rows are the truncated sy of the corners, spans run from the truncated left end to the
// truncated right end inclusive, depth is linear in screen space. Clipped to the picture.
// A triangle with a corner whose sx or sy is not finite or beyond +-2^31 draws nothing.
void tri_fill(const MeshVertex *v0, const MeshVertex *v1, const MeshVertex *v2, uint8_t r,
              uint8_t g, uint8_t b, Pixel *picture);

// Fills every face in array order that runs clockwise on the screen (or is degenerate), with
// its colour. Faces with an index not below vertex_count are skipped.
void mesh_draw(const Mesh *mesh, Pixel *picture);
