// test_mesh_fill.cpp -- the depth buffer, the triangle fill's spans and clipping, ties and
// back faces.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "mesh3d/mesh3d.h"

namespace {

const Pixel BACKGROUND = {1, 2, 3, 4};

struct Canvas {
  FrameBuffer pic;
  Canvas() {
    for (Pixel &p : pic) p = BACKGROUND;
    zbuf_clear();
  }
  const Pixel &at(int x, int y) const { return pic[y * FB_WIDTH + x]; }
  bool set(int x, int y) const {
    const Pixel &p = at(x, y);
    return !(p.r == BACKGROUND.r && p.g == BACKGROUND.g && p.b == BACKGROUND.b &&
             p.a == BACKGROUND.a);
  }
  int count() const {
    int n = 0;
    for (int y = 0; y < FB_HEIGHT; ++y)
      for (int x = 0; x < FB_WIDTH; ++x) n += set(x, y);
    return n;
  }
  // Columns set in row y, as first..last, with nothing else set in it; -1 when empty.
  void span(int y, int *first, int *last) const {
    *first = *last = -1;
    for (int x = 0; x < FB_WIDTH; ++x)
      if (set(x, y)) {
        if (*first < 0) *first = x;
        *last = x;
      }
  }
};

MeshVertex vtx(float sx, float sy, float sz) { return MeshVertex{0, 0, 0, sx, sy, sz}; }

TEST(MeshDepth, ClearSetsFarAndFarStillDraws) {
  float *z = zbuf_data();
  for (int i = 0; i < FB_PIXELS; ++i) z[i] = (float)i;
  zbuf_clear();
  for (int i = 0; i < FB_PIXELS; ++i) ASSERT_EQ(z[i], 10000.0f) << i;
  EXPECT_EQ(DEPTH_FAR, 10000.0f);

  static Canvas c;
  c = Canvas();
  MeshVertex a = vtx(10, 10, 10000.0f), b = vtx(20, 10, 10000.0f), d = vtx(10, 10.5f, 10000.0f);
  tri_fill(&a, &b, &d, 200, 100, 50, c.pic);
  EXPECT_TRUE(c.set(15, 10));
  const Pixel &p = c.at(15, 10);
  EXPECT_TRUE(p.r == 200 && p.g == 100 && p.b == 50 && p.a == 0);
  EXPECT_EQ(zbuf_data()[10 * FB_WIDTH + 15], 10000.0f);

  c = Canvas();
  MeshVertex e = vtx(10, 10, 10000.5f), f = vtx(20, 10, 10000.5f), g = vtx(10, 10.5f, 10000.5f);
  tri_fill(&e, &f, &g, 200, 100, 50, c.pic);
  EXPECT_EQ(c.count(), 0);
}

struct RowCase {
  const char *name;
  float top_sx, mid_sx, bot_sx;  // all three corners on row 5 (sy 5.0, 5.3, 5.9)
  int first, last;               // expected columns, -1 when nothing
};

class MeshFillRow : public testing::TestWithParam<RowCase> {};

// Three corners on one integer row: a single span from the middle corner's column to the
// bottom corner's, ends truncated and inclusive, clipped to the picture.
TEST_P(MeshFillRow, OneRowSpan) {
  const RowCase rc = GetParam();
  static Canvas c;
  c = Canvas();
  MeshVertex t = vtx(rc.top_sx, 5.0f, 1), m = vtx(rc.mid_sx, 5.3f, 1), b = vtx(rc.bot_sx, 5.9f, 1);
  tri_fill(&b, &t, &m, 9, 9, 9, c.pic);  // given order does not matter for distinct rows
  int first, last;
  c.span(5, &first, &last);
  EXPECT_EQ(first, rc.first) << rc.name;
  EXPECT_EQ(last, rc.last) << rc.name;
  int in_row = last < 0 ? 0 : last - first + 1;
  EXPECT_EQ(c.count(), in_row) << rc.name << ": pixels outside row 5 or gaps";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshFillRow,
    testing::Values(RowCase{"ten to twelve nine", 100, 10.0f, 12.9f, 10, 12},
                    RowCase{"reversed", 100, 12.9f, 10.0f, 10, 12},
                    RowCase{"from the left of the picture", 100, -3.5f, 2.0f, 0, 2},
                    RowCase{"ends just at zero", 100, -5.0f, 0.0f, 0, 0},
                    RowCase{"wholly left", 100, -5.0f, -0.5f, -1, -1},
                    RowCase{"past the right", 0, 150.0f, 170.0f, 150, 159},
                    RowCase{"starts on the last column", 0, 159.0f, 170.0f, 159, 159},
                    RowCase{"starts past the last column", 0, 159.5f, 170.0f, -1, -1},
                    RowCase{"one column", 50, 42.2f, 42.7f, 42, 42}),
    [](const testing::TestParamInfo<RowCase> &info) {
      std::string s;
      for (const char *p = info.param.name; *p; ++p) s += isalnum((unsigned char)*p) ? *p : '_';
      return s;
    });

TEST(MeshFill, EqualEndsTakeTheShortEdgeDepth) {
  // On a one-row triangle the short edge ends on the middle corner, the long one on the
  // bottom corner; when both land on the same column the span's depth is the short edge's.
  static Canvas c;
  c = Canvas();
  MeshVertex t = vtx(90, 5.0f, 1), m = vtx(42.5f, 5.3f, 3), b = vtx(42.5f, 5.9f, 8);
  tri_fill(&t, &m, &b, 9, 9, 9, c.pic);
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(zbuf_data()[5 * FB_WIDTH + 42], 3.0f);
}

TEST(MeshFill, DepthRunsFromTheUnclampedEnds) {
  // The span starts at column -10.5 with depth 0 and ends at 9.5 with depth 20: the first
  // drawn column, 0, is 10.5 columns in.
  static Canvas c;
  c = Canvas();
  MeshVertex t = vtx(90, 5.0f, 1), m = vtx(-10.5f, 5.3f, 0), b = vtx(9.5f, 5.9f, 20);
  tri_fill(&t, &m, &b, 9, 9, 9, c.pic);
  EXPECT_EQ(c.count(), 10);
  EXPECT_FLOAT_EQ(zbuf_data()[5 * FB_WIDTH + 0], 10.5f);
  EXPECT_FLOAT_EQ(zbuf_data()[5 * FB_WIDTH + 9], 19.5f);
}

TEST(MeshFill, RowsAboveThePictureDrawNothingButRowZeroCounts) {
  static Canvas c;
  c = Canvas();
  MeshVertex a = vtx(10, -10, 1), b = vtx(30, -5, 1), d = vtx(20, -2, 1);
  tri_fill(&a, &b, &d, 9, 9, 9, c.pic);
  EXPECT_EQ(c.count(), 0);
  // The bottom corner's -0.5 truncates to row 0, where both edges end on its column.
  MeshVertex e = vtx(10, -3.0f, 1), f = vtx(30, -1.0f, 1), g = vtx(20.7f, -0.5f, 1);
  tri_fill(&e, &f, &g, 9, 9, 9, c.pic);
  EXPECT_EQ(c.count(), 1);
  EXPECT_TRUE(c.set(20, 0));
}

TEST(MeshFill, CutAtTheRightAndBottomEdgesAsIfWhole) {
  // Corners (120, 60), (180, 60), (120, 140): the left edge stays at 120, the right edge
  // runs 120 + 0.75 (140 - y) and leaves the picture above row 88.
  static Canvas c;
  c = Canvas();
  MeshVertex a = vtx(120, 60, 5), b = vtx(180, 60, 5), d = vtx(120, 140, 5);
  tri_fill(&a, &b, &d, 9, 9, 9, c.pic);
  int total = 0;
  for (int y = 0; y < FB_HEIGHT; ++y) {
    int first, last;
    c.span(y, &first, &last);
    if (y < 60) {
      EXPECT_EQ(first, -1) << y;
      continue;
    }
    int right = (int)(120.0 + 0.75 * (140 - y));
    if (right > 159) right = 159;
    EXPECT_EQ(first, 120) << y;
    EXPECT_EQ(last, right) << y;
    total += last - first + 1;
  }
  EXPECT_EQ(c.count(), total);  // nothing wrapped onto a neighbouring row
  int first, last;
  c.span(89, &first, &last);
  EXPECT_EQ(last, 158);  // 158.25
}

TEST(MeshFill, SortsCornersAndTruncatesRows) {
  // A flat-bottomed triangle given bottom-first: apex (50, 10.8), base on row 20.
  static Canvas c;
  c = Canvas();
  MeshVertex apex = vtx(50, 10.8f, 1), bl = vtx(40, 20.2f, 1), br = vtx(60, 20.9f, 1);
  tri_fill(&br, &bl, &apex, 9, 9, 9, c.pic);
  int first, last;
  c.span(9, &first, &last);
  EXPECT_EQ(first, -1);
  c.span(10, &first, &last);  // row 10 is the apex's row, its one pixel at column 50
  EXPECT_EQ(first, 50);
  EXPECT_EQ(last, 50);
  c.span(15, &first, &last);  // halfway: 45 .. 55
  EXPECT_EQ(first, 45);
  EXPECT_EQ(last, 55);
  c.span(20, &first, &last);
  EXPECT_EQ(first, 40);
  EXPECT_EQ(last, 60);
  c.span(21, &first, &last);
  EXPECT_EQ(first, -1);
}

Mesh mesh_of(std::vector<MeshVertex> &v, std::vector<MeshFace> &f) {
  return Mesh{(int32_t)v.size(), (int32_t)f.size(), v.data(), f.data(), 0, 0, 0, 0, 0};
}

TEST(MeshDraw, LaterFaceWinsATie) {
  std::vector<MeshVertex> v = {vtx(10, 10, 7), vtx(40, 10, 7), vtx(10, 40, 7)};
  std::vector<MeshFace> f = {{0, 1, 2, 255, 0, 0}, {0, 1, 2, 0, 0, 255}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_draw(&m, c.pic);
  EXPECT_EQ(c.at(15, 15).b, 255);
  EXPECT_EQ(c.at(15, 15).r, 0);
}

TEST(MeshDraw, NearerFaceHidesAFartherOneWhateverTheOrder) {
  std::vector<MeshVertex> v = {vtx(10, 10, 5), vtx(40, 10, 5), vtx(10, 40, 5),
                               vtx(10, 10, 9), vtx(40, 10, 9), vtx(10, 40, 9)};
  std::vector<MeshFace> f = {{0, 1, 2, 255, 0, 0}, {3, 4, 5, 0, 0, 255}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_draw(&m, c.pic);
  EXPECT_EQ(c.at(15, 15).r, 255);
  EXPECT_EQ(zbuf_data()[15 * FB_WIDTH + 15], 5.0f);
}

TEST(MeshDraw, CounterClockwiseFacesAreNeverDrawn) {
  // On screen rows grow downwards: right, then down-left is clockwise.
  std::vector<MeshVertex> v = {vtx(10, 10, 0.001f), vtx(40, 10, 0.001f), vtx(10, 40, 0.001f)};
  std::vector<MeshFace> f = {{0, 2, 1, 255, 0, 0}, {1, 0, 2, 255, 0, 0}, {2, 1, 0, 255, 0, 0}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_draw(&m, c.pic);
  EXPECT_EQ(c.count(), 0);
  f = {{0, 1, 2, 0, 255, 0}, {1, 2, 0, 0, 255, 0}, {2, 0, 1, 0, 255, 0}};
  m = mesh_of(v, f);
  mesh_draw(&m, c.pic);
  EXPECT_GT(c.count(), 400);
}

TEST(MeshDraw, CollinearFacesPassAndFillTheirSpans) {
  std::vector<MeshVertex> v = {vtx(10, 10, 1), vtx(20, 20, 1), vtx(30, 30, 1)};
  std::vector<MeshFace> f = {{2, 1, 0, 0, 255, 0}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_draw(&m, c.pic);
  // One pixel per row on the diagonal.
  EXPECT_EQ(c.count(), 21);
  for (int k = 10; k <= 30; ++k) EXPECT_TRUE(c.set(k, k)) << k;
}

TEST(MeshDraw, CrossingFacesSplitAtTheRightColumn) {
  // Two one-row faces across row 5: A's depth runs 10 -> 20 over columns 0..100, B's 20 -> 10.
  // They meet at column 50 with equal depth, where B, drawn later, wins.
  std::vector<MeshVertex> v = {vtx(50, 5.0f, 0), vtx(0, 5.1f, 10), vtx(100, 5.2f, 20),
                               vtx(50, 5.0f, 0), vtx(0, 5.1f, 20), vtx(100, 5.2f, 10)};
  std::vector<MeshFace> f = {{0, 2, 1, 255, 0, 0}, {3, 5, 4, 0, 0, 255}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_draw(&m, c.pic);
  for (int x = 0; x <= 100; ++x) {
    bool b_wins = x >= 50;
    EXPECT_EQ(c.at(x, 5).r, b_wins ? 0 : 255) << x;
    EXPECT_EQ(c.at(x, 5).b, b_wins ? 255 : 0) << x;
  }
  EXPECT_FLOAT_EQ(zbuf_data()[5 * FB_WIDTH + 30], 13.0f);
  EXPECT_FLOAT_EQ(zbuf_data()[5 * FB_WIDTH + 80], 12.0f);
}

TEST(MeshDraw, BadCornersAndIndicesDrawNothingAndStayInside) {
  const float inf = INFINITY, nan = NAN;
  const float bad[][2] = {{inf, 10}, {10, inf},  {-inf, 10},  {nan, 10},
                          {10, nan}, {3e9f, 10}, {10, -3e9f}, {1e38f, 1e38f}};
  static Canvas c;
  c = Canvas();
  for (const auto &b : bad) {
    MeshVertex p = vtx(b[0], b[1], 1), q = vtx(40, 10, 1), r = vtx(10, 40, 1);
    tri_fill(&p, &q, &r, 9, 9, 9, c.pic);
    tri_fill(&q, &r, &p, 9, 9, 9, c.pic);
  }
  EXPECT_EQ(c.count(), 0);

  // Rows and columns that are large but still fit: clipped, nothing outside touched.
  MeshVertex p = vtx(-2e9f, -2e9f, 1), q = vtx(2e9f, -2e9f, 1), r = vtx(0, 2e9f, 1);
  tri_fill(&p, &q, &r, 9, 9, 9, c.pic);
  EXPECT_EQ(c.count(), FB_PIXELS);

  // An index not below the vertex count is skipped, the rest drawn.
  c = Canvas();
  std::vector<MeshVertex> v = {vtx(10, 10, 1), vtx(40, 10, 1), vtx(10, 40, 1)};
  std::vector<MeshFace> f = {{0, 1, 3, 255, 0, 0}, {0, 1, 2, 0, 255, 0}};
  Mesh m = mesh_of(v, f);
  mesh_draw(&m, c.pic);
  EXPECT_EQ(c.at(15, 15).g, 255);
  EXPECT_EQ(c.at(15, 15).r, 0);
}

TEST(MeshDraw, VerticesAtOrBehindTheViewerAreHarmless) {
  // Depth 0 makes the projection divide by zero; behind the viewer it mirrors. Neither may
  // lead outside the buffers.
  std::vector<MeshVertex> v = {
      {0, 0, 0, 0, 0, 0},      {1, 0, 0, 0, 0, 0},      {0, 1, 0, 0, 0, 0},
      {0, 0, -5, 0, 0, 0},     {1, 0, -5, 0, 0, 0},     {0, -1, -5, 0, 0, 0},
      {0, 0, 1e-30f, 0, 0, 0}, {1, 0, 1e-30f, 0, 0, 0}, {0, -1, 1e-30f, 0, 0, 0}};
  std::vector<MeshFace> f = {{0, 1, 2, 9, 9, 9}, {0, 2, 1, 9, 9, 9}, {3, 4, 5, 9, 9, 9},
                             {3, 5, 4, 9, 9, 9}, {6, 7, 8, 9, 9, 9}, {6, 8, 7, 9, 9, 9}};
  Mesh m = mesh_of(v, f);
  static Canvas c;
  c = Canvas();
  mesh_transform(&m);
  mesh_draw(&m, c.pic);
  EXPECT_LE(c.count(), FB_PIXELS);
}

}  // namespace
