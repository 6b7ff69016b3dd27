// test_assets_models.cpp -- the generated models through the show's loader and projection:
// they load whole, each white + blue pair is a closed outward-wound surface, the faces turned
// to the viewer are the ones the back-face test keeps, and the pairs fit the head sequence.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "mesh3d/mesh3d.h"

namespace {

struct Loaded {
  Mesh mesh{};
  ~Loaded() { mesh_free(&mesh); }
};

const char *NAMES[6] = {"hed_A", "hed_B", "fox_A", "fox_B", "jaw_A", "jaw_B"};

void load(int index, Loaded *out) {
  const std::string path = std::string("data/") + NAMES[index] + ".r3d";
  ASSERT_EQ(mesh_load(path.c_str(), &out->mesh), 1) << path;
}

// Counts what the file says, independently of the loader: header counts and the number of
// records actually present, and whether anything follows the last face.
TEST(AssetModels, FilesLoadWholeWithIndicesInRange) {
  for (int i = 0; i < 6; i++) {
    Loaded m;
    load(i, &m);
    const Mesh &mesh = m.mesh;
    EXPECT_GE(mesh.face_count, 200) << NAMES[i];
    EXPECT_LE(mesh.face_count, 5000) << NAMES[i];
    std::vector<bool> used(mesh.vertex_count, false);
    for (int f = 0; f < mesh.face_count; f++) {
      const MeshFace &face = mesh.faces[f];
      ASSERT_LT(face.idx0, (uint32_t)mesh.vertex_count) << NAMES[i];
      ASSERT_LT(face.idx1, (uint32_t)mesh.vertex_count) << NAMES[i];
      ASSERT_LT(face.idx2, (uint32_t)mesh.vertex_count) << NAMES[i];
      EXPECT_TRUE(face.idx0 != face.idx1 && face.idx1 != face.idx2 && face.idx0 != face.idx2);
      used[face.idx0] = used[face.idx1] = used[face.idx2] = true;
    }
    for (int v = 0; v < mesh.vertex_count; v++) {
      EXPECT_TRUE(used[v]) << NAMES[i] << " vertex " << v << " belongs to no face";
      EXPECT_TRUE(isfinite(mesh.vertices[v].x) && isfinite(mesh.vertices[v].y) &&
                  isfinite(mesh.vertices[v].z));
    }
    // The file holds exactly what the counts promise: 1 + 4N + 1 + 4M numbers.
    const std::string path = std::string("data/") + NAMES[i] + ".r3d";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char word[64];
    long numbers = 0;
    while (fscanf(f, "%63s", word) == 1) numbers++;
    fclose(f);
    EXPECT_EQ(numbers, 2L + 4L * mesh.vertex_count + 4L * mesh.face_count) << NAMES[i];
  }
}

struct P3 {
  double x, y, z;
};
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 cross(P3 a, P3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One pair's faces over shared points (equal positions merged), as index triples.
struct Surface {
  std::vector<P3> points;
  std::vector<std::array<int, 3>> faces;
};

Surface merge(const Mesh &a, const Mesh &b) {
  Surface s;
  std::map<std::tuple<float, float, float>, int> ids;
  for (const Mesh *m : {&a, &b}) {
    std::vector<int> local(m->vertex_count);
    for (int v = 0; v < m->vertex_count; v++) {
      const MeshVertex &p = m->vertices[v];
      auto key = std::make_tuple(p.x, p.y, p.z);
      auto it = ids.find(key);
      if (it == ids.end()) {
        it = ids.emplace(key, (int)s.points.size()).first;
        s.points.push_back({p.x, p.y, p.z});
      }
      local[v] = it->second;
    }
    for (int f = 0; f < m->face_count; f++)
      s.faces.push_back(
          {local[m->faces[f].idx0], local[m->faces[f].idx1], local[m->faces[f].idx2]});
  }
  return s;
}

// Every pair (white + blue halves) is made of closed surfaces: each edge runs once in each
// direction, so the winding is consistent across both files. Each closed piece encloses a
// positive volume, so its faces are wound outwards (right-hand normals pointing out).
TEST(AssetModels, PairsAreClosedAndWoundOutwards) {
  for (int p = 0; p < 3; p++) {
    Loaded a, b;
    load(2 * p, &a);
    load(2 * p + 1, &b);
    const Surface s = merge(a.mesh, b.mesh);
    std::map<std::pair<int, int>, int> directed;
    for (const auto &f : s.faces)
      for (int k = 0; k < 3; k++) directed[{f[k], f[(k + 1) % 3]}]++;
    int bad = 0;
    for (const auto &e : directed) {
      auto back = directed.find({e.first.second, e.first.first});
      if (e.second != 1 || back == directed.end() || back->second != 1) bad++;
    }
    EXPECT_EQ(bad, 0) << NAMES[2 * p] << " + " << NAMES[2 * p + 1];

    // Pieces: faces joined through shared edges (union-find over face indices).
    std::vector<int> parent(s.faces.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    std::map<std::pair<int, int>, int> owner;
    for (int f = 0; f < (int)s.faces.size(); f++)
      for (int k = 0; k < 3; k++) {
        const int u = s.faces[f][k], v = s.faces[f][(k + 1) % 3];
        auto it = owner.find({std::min(u, v), std::max(u, v)});
        if (it == owner.end())
          owner[{std::min(u, v), std::max(u, v)}] = f;
        else
          parent[find(f)] = find(it->second);
      }
    std::map<int, double> volume;
    for (int f = 0; f < (int)s.faces.size(); f++) {
      const P3 &p0 = s.points[s.faces[f][0]], &p1 = s.points[s.faces[f][1]],
               &p2 = s.points[s.faces[f][2]];
      volume[find(f)] += dot(p0, cross(p1, p2)) / 6.0;
    }
    EXPECT_GE(volume.size(), 1u);
    for (const auto &v : volume)
      EXPECT_GT(v.second, 0.0) << NAMES[2 * p] << " piece of face " << v.first;
  }
}

// Places and projects a mesh as the head sequence does, with the show's own transform.
void place(Mesh *m, float y, float z, float turn) {
  mesh_place(m, 0.0f, y, z, turn, 0.0f);
  mesh_transform(m);
}

P3 view_position(const MeshVertex &v) {
  const double Z = v.sz;
  return {(v.sx - 80.0) * 1.8 * Z / 160.0, (50.0 - v.sy) * 1.8 * Z * 1.3333334 / 160.0, Z};
}

// At the sequence's placements, a face is kept by the back-face test exactly when its outward
// normal turns towards the viewer; faces seen edge-on are left out of the count.
TEST(AssetModels, FacesTurnedToTheViewerRunClockwise) {
  const float poses[][3] = {{-2.0f, 20.0f, 0.0f},
                            {-4.0f, 20.0f, 0.5f},
                            {-6.0f, 40.0f, -0.5f},
                            {-12.0f, 20.0f, 0.3f},
                            {-3.0f, 620.0f, -0.19f}};
  for (int i = 0; i < 6; i++) {
    Loaded m;
    load(i, &m);
    for (const auto &pose : poses) {
      place(&m.mesh, pose[0], pose[1], pose[2]);
      int front = 0, front_drawn = 0, back = 0, back_drawn = 0;
      for (int f = 0; f < m.mesh.face_count; f++) {
        const MeshFace &face = m.mesh.faces[f];
        const MeshVertex &v0 = m.mesh.vertices[face.idx0], &v1 = m.mesh.vertices[face.idx1],
                         &v2 = m.mesh.vertices[face.idx2];
        const P3 p0 = view_position(v0), p1 = view_position(v1), p2 = view_position(v2);
        P3 n = cross(sub(p1, p0), sub(p2, p0));
        const double len = sqrt(dot(n, n)), dist = sqrt(dot(p0, p0));
        if (len == 0.0) continue;
        const double facing = -dot(n, p0) / (len * dist);  // > 0: turned to the viewer
        if (fabs(facing) < 0.01) continue;
        const bool drawn = !((v1.sx - v2.sx) * (v0.sy - v1.sy) > (v1.sy - v2.sy) * (v0.sx - v1.sx));
        if (facing > 0) {
          front++;
          front_drawn += drawn;
        } else {
          back++;
          back_drawn += drawn;
        }
      }
      EXPECT_GT(front, 0) << NAMES[i];
      EXPECT_EQ(front_drawn, front) << NAMES[i] << " at depth " << pose[1];
      EXPECT_EQ(back_drawn, 0) << NAMES[i] << " at depth " << pose[1];
    }
  }
}

struct Extent {
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
};

Extent model_extent(const Mesh &m) {
  Extent e;
  for (int v = 0; v < m.vertex_count; v++) {
    e.x0 = std::min(e.x0, m.vertices[v].x);
    e.x1 = std::max(e.x1, m.vertices[v].x);
    e.y0 = std::min(e.y0, m.vertices[v].y);
    e.y1 = std::max(e.y1, m.vertices[v].y);
  }
  return e;
}

Extent screen_extent(const Mesh &m) {
  Extent e;
  for (int v = 0; v < m.vertex_count; v++) {
    e.x0 = std::min(e.x0, m.vertices[v].sx);
    e.x1 = std::max(e.x1, m.vertices[v].sx);
    e.y0 = std::min(e.y0, m.vertices[v].sy);
    e.y1 = std::max(e.y1, m.vertices[v].sy);
  }
  return e;
}

// The upper models rise from their origin and the jaw hangs below its own; at depth 20, mouth
// closed and turned either way, the upper model stays inside the picture and the pair covers
// much of it; at depth 620 the pair still covers a few pixels.
TEST(AssetModels, PairsFitTheHeadSequence) {
  Loaded m[6];
  for (int i = 0; i < 6; i++) load(i, &m[i]);
  for (int i = 0; i < 4; i++) {
    const Extent e = model_extent(m[i].mesh);
    EXPECT_GE(e.y0, -1.5f) << NAMES[i];
    EXPECT_GT(e.y1, 8.0f) << NAMES[i];
  }
  Extent jaw = model_extent(m[4].mesh);
  const Extent jaw_b = model_extent(m[5].mesh);
  jaw.y0 = std::min(jaw.y0, jaw_b.y0);
  jaw.y1 = std::max(jaw.y1, jaw_b.y1);
  EXPECT_LE(jaw.y1, 2.0f);
  EXPECT_LT(jaw.y0, -2.0f);

  for (int p = 0; p < 2; p++)
    for (float turn : {-0.5f, 0.0f, 0.5f}) {
      static Pixel picture[FB_PIXELS];
      memset(picture, 0, sizeof picture);
      zbuf_clear();
      Extent all;
      for (int k = 0; k < 4; k++) {  // the upper pair, then the jaw pair, mouth closed
        Mesh &mesh = m[k < 2 ? 2 * p + k : 2 + k].mesh;
        place(&mesh, -7.0f, 20.0f, turn);
        mesh_set_colour(&mesh, 255, 255, 255);
        mesh_draw(&mesh, picture);
        if (k >= 2) continue;
        const Extent e = screen_extent(mesh);
        all.x0 = std::min(all.x0, e.x0);
        all.x1 = std::max(all.x1, e.x1);
        all.y0 = std::min(all.y0, e.y0);
      }
      EXPECT_GE(all.x0, 0.0f) << NAMES[2 * p] << " turn " << turn;
      EXPECT_LE(all.x1, 160.0f) << NAMES[2 * p] << " turn " << turn;
      EXPECT_GE(all.y0, 0.0f) << NAMES[2 * p] << " turn " << turn;
      int covered = 0;
      for (const Pixel &px : picture) covered += px.r == 255;
      EXPECT_GT(covered, FB_PIXELS / 5) << NAMES[2 * p] << " turn " << turn;
    }

  static Pixel far_picture[FB_PIXELS];
  memset(far_picture, 0, sizeof far_picture);
  zbuf_clear();
  for (int k = 0; k < 4; k++) {
    Mesh &mesh = m[k < 2 ? k : 2 + k].mesh;
    place(&mesh, k < 2 ? -2.4f : -11.6f, 620.0f, -0.19f);
    mesh_set_colour(&mesh, 255, 255, 255);
    mesh_draw(&mesh, far_picture);
  }
  int covered = 0;
  for (const Pixel &px : far_picture) covered += px.r == 255;
  EXPECT_GE(covered, 3);
}

// Both halves of every pair carry a real share of the faces: the blue parts are what shows
// the shape on the flat white.
TEST(AssetModels, WhiteAndBlueHalvesBothMatter) {
  for (int p = 0; p < 3; p++) {
    Loaded a, b;
    load(2 * p, &a);
    load(2 * p + 1, &b);
    const int total = a.mesh.face_count + b.mesh.face_count;
    EXPECT_GT(a.mesh.face_count, total / 10) << NAMES[2 * p];
    EXPECT_GT(b.mesh.face_count, total / 10) << NAMES[2 * p + 1];
  }
}

}  // namespace
