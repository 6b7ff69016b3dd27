// test_mesh_file.cpp -- .r3d loading, colours, placement and freeing.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "mesh3d/mesh3d.h"
#include "textmode/tm_rand.h"

namespace {

// The process id keeps parallel test processes apart, but two calls with the same name in one
// process share a path, so the later text replaces the earlier. The caller removes the file.
std::string write_temp(const char *name, const std::string &text) {
  // CTest runs cases side by side: each process writes its own files.
  std::string path = testing::TempDir() + "mesh_file_" + std::to_string(getpid()) + "_" + name;
  // Binary mode writes the bytes as given, so the layout with \r\n line ends reaches the loader
  // unchanged.
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

// Null arrays and zero counts: the state that expect_empty looks for, and one that mesh_free
// accepts.
Mesh empty_mesh() { return Mesh{0, 0, nullptr, nullptr, 0, 0, 0, 0, 0}; }

// Checks counts and arrays only. The placement is left out because mesh_free keeps it while
// mesh_load zeroes it, so each test checks that itself.
void expect_empty(const Mesh &m) {
  EXPECT_EQ(m.vertex_count, 0);
  EXPECT_EQ(m.face_count, 0);
  EXPECT_EQ(m.vertices, nullptr);
  EXPECT_EQ(m.faces, nullptr);
}

// Two vertices... three, and two faces, written in different layouts.
const char *const TRIANGLE_PAIR_LAYOUTS[] = {
    "3 0 1.5 -2 3e1 1 4 5 6 2 -7.25 8 .5 2 0 0 1 2 1 2 1 0",
    "3\n0\n1.5\n-2\n3e1\n1\n4\n5\n6\n2\n-7.25\n8\n.5\n2\n0\n0\n1\n2\n1\n2\n1\n0\n",
    "3\r\n-1.5e3\t1.5 -2 30.0\r\n+7 4 5 6\r\n99.9 -7.25 8 0.5\r\n\r\n2\r\n-0 0 1 2\r\n1e9 2 1 0"
    "\r\ntrailing words are never read",
};

// The parameter is the whole text of a mesh file, not a path.
class MeshFileLayout : public testing::TestWithParam<const char *> {};

// Each vertex and each face is preceded by one number that the loader drops: in the first layout
// "0 1.5 -2 3e1" gives the vertex (1.5, -2, 30). The third layout puts -1.5e3, 99.9 and 1e9 in
// those places to show that their values do not matter.
TEST_P(MeshFileLayout, LoadsTheSameMesh) {
  std::string path = write_temp("layout.r3d", GetParam());
  Mesh m = empty_mesh();
  // A nonzero placement beforehand, so that the zeros checked after the load must come from
  // mesh_load.
  mesh_place(&m, 1, 2, 3, 4, 5);
  testing::internal::CaptureStdout();
  ASSERT_EQ(mesh_load(path.c_str(), &m), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(m.vertex_count, 3);
  ASSERT_EQ(m.face_count, 2);
  // These values are all exact in binary floating point, so the comparisons below need no
  // tolerance.
  const float want[3][3] = {{1.5f, -2.0f, 30.0f}, {4, 5, 6}, {-7.25f, 8, 0.5f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.vertices[i].x, want[i][0]) << i;
    EXPECT_EQ(m.vertices[i].y, want[i][1]) << i;
    EXPECT_EQ(m.vertices[i].z, want[i][2]) << i;
  }
  EXPECT_EQ(m.faces[0].idx0, 0u);
  EXPECT_EQ(m.faces[0].idx1, 1u);
  EXPECT_EQ(m.faces[0].idx2, 2u);
  EXPECT_EQ(m.faces[1].idx0, 2u);
  EXPECT_EQ(m.faces[1].idx1, 1u);
  EXPECT_EQ(m.faces[1].idx2, 0u);
  // The placement starts from zero on every load.
  EXPECT_EQ(m.pos_x, 0.0f);
  EXPECT_EQ(m.pos_y, 0.0f);
  EXPECT_EQ(m.pos_z, 0.0f);
  EXPECT_EQ(m.angle_y, 0.0f);
  EXPECT_EQ(m.angle_x, 0.0f);
  mesh_free(&m);
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Layouts, MeshFileLayout, testing::ValuesIn(TRIANGLE_PAIR_LAYOUTS));

// The loader continues the shared generator and does not reseed it, so replaying the same five
// draws and then three per face must give the same colours and the same final state.
TEST(MeshFile, FaceColoursComeFromThreeDrawsPerFace) {
  // The last two faces repeat one index three times. They still load, and still use up their three
  // draws each.
  std::string path = write_temp("colours.r3d",
                                "3 0 0 0 0 0 1 0 0 0 0 1 0  4 "
                                "0 0 1 2 0 2 1 0 0 1 1 1 0 2 2 2");
  tm_rand_reset();
  for (int k = 0; k < 5; ++k) tm_rand();  // whatever was drawn before stays before
  Mesh m = empty_mesh();
  ASSERT_EQ(mesh_load(path.c_str(), &m), 1);
  uint32_t after = tm_rand_state();
  tm_rand_reset();
  for (int k = 0; k < 5; ++k) tm_rand();
  for (int i = 0; i < 4; ++i) {
    // The order r, g, b matters: the declarators are evaluated left to right, matching the
    // loader's draws. The remainder keeps loaded colours within 0..127.
    int r = tm_rand() % 128, g = tm_rand() % 128, b = tm_rand() % 128;
    EXPECT_EQ(m.faces[i].r, r) << i;
    EXPECT_EQ(m.faces[i].g, g) << i;
    EXPECT_EQ(m.faces[i].b, b) << i;
  }
  EXPECT_EQ(tm_rand_state(), after);  // exactly 3 x 4 draws

  // 255 lies above what a load can draw, so finding it proves that the colour was replaced.
  mesh_set_colour(&m, 255, 255, 255);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(m.faces[i].r == 255 && m.faces[i].g == 255 && m.faces[i].b == 255) << i;
  mesh_set_colour(&m, 0, 0, 255);
  EXPECT_TRUE(m.faces[3].r == 0 && m.faces[3].g == 0 && m.faces[3].b == 255);

  mesh_place(&m, 1.0f, -2.0f, 20.0f, 0.5f, -0.25f);
  EXPECT_EQ(m.pos_y, -2.0f);
  EXPECT_EQ(m.angle_y, 0.5f);
  EXPECT_EQ(m.angle_x, -0.25f);
  mesh_free(&m);
  expect_empty(m);
  EXPECT_EQ(m.pos_z, 20.0f);  // freeing keeps the placement
  // Freeing twice must be harmless.
  mesh_free(&m);
  expect_empty(m);
  remove(path.c_str());
}

TEST(MeshFile, ZeroCountsGiveAMeshThatDrawsNothing) {
  std::string path = write_temp("zero.r3d", "0\n0\n");
  Mesh m = empty_mesh();
  tm_rand_reset();
  ASSERT_EQ(mesh_load(path.c_str(), &m), 1);
  expect_empty(m);
  // The state is still the 1 that the reset leaves: no faces, no draws.
  EXPECT_EQ(tm_rand_state(), 1u);
  mesh_set_colour(&m, 1, 2, 3);
  mesh_transform(&m);
  zbuf_clear();
  static FrameBuffer pic;
  mesh_draw(&m, pic);
  // A static picture starts out all zero, so any pixel written with a nonzero value would show.
  for (const Pixel &p : pic) ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
  mesh_free(&m);

  // No vertices: the face count follows at once.
  path = write_temp("novert.r3d", "0 0");
  ASSERT_EQ(mesh_load(path.c_str(), &m), 1);
  expect_empty(m);
  remove(path.c_str());
}

struct BadFile {
  const char *name;
  // An empty string is different from null: the file then exists but holds nothing.
  const char *text;  // null: no such file
  const char *message;
};

class MeshFileBad : public testing::TestWithParam<BadFile> {};

// A failed load must leave nothing half-built: no arrays, a zero placement and no colours drawn,
// even when the error comes in a late face. Only the missing file prints a message; bad contents
// fail silently.
TEST_P(MeshFileBad, LeavesTheMeshEmptyAndTheGeneratorAlone) {
  const BadFile c = GetParam();
  std::string path = c.text ? write_temp("bad.r3d", c.text) : std::string("data/no_such_mesh.r3d");
  Mesh m = empty_mesh();
  mesh_place(&m, 1, 2, 3, 4, 5);
  tm_rand_reset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(mesh_load(path.c_str(), &m), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  expect_empty(m);
  EXPECT_EQ(m.pos_z, 0.0f);
  EXPECT_EQ(m.angle_x, 0.0f);
  EXPECT_EQ(tm_rand_state(), 1u);
  mesh_free(&m);
  expect_empty(m);
  if (c.text) remove(path.c_str());
}

// A valid index is below the vertex count, so with three vertices 3 already fails, in whichever
// corner it stands. Indices are compared as unsigned: -1 becomes 4294967295 and fails the same
// test. With no vertices even index 0 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshFileBad,
    testing::Values(
        BadFile{"missing", nullptr, "EEEEEEEEEEEK!!!     file not found!!"},
        BadFile{"empty file", "", ""}, BadFile{"ends in the vertices", "2 0 1 2 3 0 4 5", ""},
        BadFile{"ends before the face count", "1 0 1 2 3", ""},
        BadFile{"ends in the faces", "3 0 0 0 0 0 1 0 0 0 0 1 0 2 0 0 1 2 0 2", ""},
        BadFile{"text in a vertex", "1 0 1 two 3 0", ""}, BadFile{"text for a count", "three", ""},
        BadFile{"text in a face", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 0 x 2", ""},
        BadFile{"last index equal to the count", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1 3", ""},
        BadFile{"first index equal to the count", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 3 1 2", ""},
        BadFile{"middle index equal to the count", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 0 3 2", ""},
        BadFile{"index far out", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 4000000000 1 2", ""},
        BadFile{"negative index wraps high", "3 0 0 0 0 0 1 0 0 0 0 1 0 1 0 0 -1 2", ""},
        BadFile{"faces without vertices", "0 1 0 0 0 0", ""},
        BadFile{"vertex count beyond the file", "4000000000 0 1 2 3", ""},
        BadFile{"vertex count beyond the signed range", "4294967295 0 0 0 0 0", ""},
        BadFile{"face count beyond the file", "3 0 0 0 0 0 1 0 0 0 0 1 0 999999999 0 0 1 2", ""}),
    [](const testing::TestParamInfo<BadFile> &info) {
      std::string s;
      // GoogleTest accepts only letters, digits and underscores in these names, so "empty file"
      // becomes empty_file. The cast matters because isalnum is undefined for negative char
      // values.
      for (const char *p = info.param.name; *p; ++p) s += isalnum((unsigned char)*p) ? *p : '_';
      return s;
    });

}  // namespace
