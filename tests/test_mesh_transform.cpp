// test_mesh_transform.cpp -- matrices, the order of the turns and the projection numbers.
#include <gtest/gtest.h>

#include <string.h>

#include "fx/fx.h"
#include "mesh3d/mesh3d.h"

namespace {

const float PI_2 = 1.5707964f;

struct ProjectCase {
  const char *name;
  float pos_x, pos_y, pos_z, angle_y, angle_x;
  float x, y, z;     // model position
  float sx, sy, sz;  // expected screen column, row and depth
};

class MeshProject : public testing::TestWithParam<ProjectCase> {};

TEST_P(MeshProject, LandsWhereExpected) {
  const ProjectCase c = GetParam();
  MeshVertex v = {c.x, c.y, c.z, -1, -1, -1};
  Mesh m = {1, 0, &v, nullptr, 0, 0, 0, 0, 0};
  mesh_place(&m, c.pos_x, c.pos_y, c.pos_z, c.angle_y, c.angle_x);
  mesh_transform(&m);
  EXPECT_NEAR(v.sx, c.sx, 1e-4) << c.name;
  EXPECT_NEAR(v.sy, c.sy, 1e-4) << c.name;
  EXPECT_NEAR(v.sz, c.sz, 1e-5) << c.name;
  EXPECT_EQ(v.x, c.x);  // the model position is never touched
  EXPECT_EQ(v.y, c.y);
  EXPECT_EQ(v.z, c.z);
}

const float RIGHT = 80.0f + 160.0f / 36.0f;  // one unit right at depth 20
const float UP = 50.0f - 160.0f / 48.0f;     // one unit up at depth 20
const float DOWN = 50.0f + 160.0f / 48.0f;

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshProject,
    testing::Values(ProjectCase{"origin", 0, 0, 20, 0, 0, 0, 0, 0, 80, 50, 20},
                    ProjectCase{"right and up", 0, 0, 20, 0, 0, 1, 1, 0, RIGHT, UP, 20},
                    ProjectCase{"moved, not turned", 1, -1, 10, 0, 0, 0, 2, 10, RIGHT, UP, 20},
                    // A quarter turn about Y: +x goes to -z, +z goes to +x.
                    ProjectCase{"y turn of +x", 0, 0, 20, PI_2, 0, 1, 0, 0, 80, 50, 19},
                    ProjectCase{"y turn of +z", 0, 0, 20, PI_2, 0, 0, 0, 1, RIGHT, 50, 20},
                    // A quarter turn about X: +y goes to +z, +z goes to -y.
                    ProjectCase{"x turn of +y", 0, 0, 20, 0, PI_2, 0, 1, 0, 80, 50, 21},
                    ProjectCase{"x turn of +z", 0, 0, 20, 0, PI_2, 0, 0, 1, 80, DOWN, 20},
                    // Both: the X turn acts first (+y -> +z), then the Y turn (+z -> +x). The other
                    // order would leave +y alone first and end at depth 21.
                    ProjectCase{"x then y", 0, 0, 20, PI_2, PI_2, 0, 1, 0, RIGHT, 50, 20}),
    [](const testing::TestParamInfo<ProjectCase> &info) {
      std::string s;
      for (const char *p = info.param.name; *p; ++p) s += isalnum((unsigned char)*p) ? *p : '_';
      return s;
    });

TEST(MeshTransform, SecondTransformWithTheSamePlacementChangesNothing) {
  MeshVertex v[3] = {{0.3f, -1.2f, 2.5f, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {-4, 2, 0.1f, 0, 0, 0}};
  Mesh m = {3, 0, v, nullptr, 0, 0, 0, 0, 0};
  mesh_place(&m, 0.5f, -0.25f, 25.0f, 0.7f, -0.3f);
  mesh_transform(&m);
  MeshVertex first[3];
  memcpy(first, v, sizeof v);
  mesh_transform(&m);
  EXPECT_EQ(memcmp(first, v, sizeof v), 0);
}

TEST(MeshTransform, EmptyMeshIsLeftAlone) {
  MeshVertex v = {1, 2, 3, 7, 8, 9};
  Mesh m = {0, 0, &v, nullptr, 0, 0, 20, 0, 0};
  mesh_transform(&m);
  EXPECT_EQ(v.sx, 7);
  m.vertex_count = -3;
  mesh_transform(&m);
  EXPECT_EQ(v.sz, 9);
}

TEST(MeshMatrix, ElementsOfTheBuilders) {
  Matrix4 t, ry, rx;
  mat_translation(&t, 2, -3, 5);
  const float want_t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, -3, 5, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t.m[i], want_t[i]) << i;
  float c = (float)fx_cos(0.5), s = (float)fx_sin(0.5);
  mat_rotation_y(&ry, 0.5f);
  const float want_y[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ry.m[i], want_y[i]) << i;
  mat_rotation_x(&rx, 0.5f);
  const float want_x[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rx.m[i], want_x[i]) << i;
}

TEST(MeshMatrix, ProductIsRowTimesColumn) {
  Matrix4 a, b, out;
  for (int i = 0; i < 16; ++i) {
    a.m[i] = (float)(i + 1);
    b.m[i] = (float)((i * 7) % 5 - 2);
  }
  mat_multiply(&out, &a, &b);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float want = 0;
      for (int k = 0; k < 4; ++k) want += a.m[4 * i + k] * b.m[4 * k + j];
      EXPECT_EQ(out.m[4 * i + j], want) << i << "," << j;
    }
  // Translation after a turn keeps the translation in row 3: (1, 0, 0) turned a quarter
  // about Y lands on z = -1, then moves by (0, 0, 20).
  Matrix4 ry, t, m;
  mat_rotation_y(&ry, PI_2);
  mat_translation(&t, 0, 0, 20);
  mat_multiply(&m, &ry, &t);
  MeshVertex v = {1, 0, 0, 0, 0, 0};
  mat_transform_vertices(&v, 1, &m);
  EXPECT_NEAR(v.sx, 0, 1e-6);
  EXPECT_NEAR(v.sz, 19, 1e-6);
  v.sx = 42;
  mat_transform_vertices(&v, 0, &m);
  EXPECT_EQ(v.sx, 42);
}

}  // namespace
