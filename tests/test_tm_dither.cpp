// test_tm_dither.cpp -- the dither sources and tm_random_range.
#include "textmode/internal/tm_engine.h"

#include <stdint.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The Bayer recursion M(1) = [0], M(2n) = [[4M, 4M + 2], [4M + 3, 4M + 1]], scaled by 256 / n^2.
std::vector<std::vector<int>> bayer(int n) {
  std::vector<std::vector<int>> m(1, std::vector<int>(1, 0));
  // Doubles the matrix until it reaches n, so n must be a power of two. For n = 2 the result is
  // {0, 2}, {3, 1}, scaled below to {0, 128}, {192, 64}.
  for (int size = 1; size < n; size *= 2) {
    std::vector<std::vector<int>> next(size * 2, std::vector<int>(size * 2));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        int b = 4 * m[y][x];
        next[y][x] = b;
        next[y][x + size] = b + 2;
        next[y + size][x] = b + 3;
        next[y + size][x + size] = b + 1;
      }
    m = next;
  }
  for (auto &row : m)
    for (int &e : row) e *= 256 / (n * n);
  return m;
}

TEST(TmDither, OrderedSourcesFollowTheBayerMatrices) {
  const struct {
    int code, n;
  } cases[] = {{TM_DITHER_ORDERED2, 2}, {TM_DITHER_ORDERED4, 4}, {TM_DITHER_ORDERED8, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const DitherSource *src = tm_dither_source(c.code);
    ASSERT_NE(src, nullptr);
    auto m = bayer(c.n);
    // Grid rows past the table size wrap; each row restarts at column 0 and wraps after n cells.
    for (int row = 0; row < 3 * c.n; ++row) {
      src->begin_row(row);
      // The odd cell count leaves the source at column 1, so the next row matches only if
      // begin_row puts the column back to 0.
      for (int cell = 0; cell < 2 * c.n + 1; ++cell) {
        int want = m[row % c.n][cell % c.n];
        ASSERT_EQ(src->current(), want) << "row " << row << " cell " << cell;
        // Reading an ordered source must not move it; only advance() does.
        ASSERT_EQ(src->current(), want) << "second read";
        src->advance();
      }
    }
  }
}

TEST(TmDither, KnownRows) {
  const DitherSource *o4 = tm_dither_source(TM_DITHER_ORDERED4);
  // Row 6 wraps to row 2 of the 4x4 matrix, {3, 11, 1, 9} times 16; the fifth read wraps to its
  // first column.
  o4->begin_row(6);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) {
    got.push_back(o4->current());
    o4->advance();
  }
  EXPECT_EQ(got, (std::vector<int>{48, 176, 16, 144, 48}));

  const DitherSource *o8 = tm_dither_source(TM_DITHER_ORDERED8);
  o8->begin_row(7);
  got.clear();
  for (int i = 0; i < 8; ++i) {
    got.push_back(o8->current());
    o8->advance();
  }
  EXPECT_EQ(got, (std::vector<int>{252, 124, 220, 92, 244, 116, 212, 84}));
}

TEST(TmDither, BeginRowRestartsColumnMidRow) {
  const DitherSource *o2 = tm_dither_source(TM_DITHER_ORDERED2);
  o2->begin_row(1);
  o2->advance();
  EXPECT_EQ(o2->current(), 64);
  o2->begin_row(1);
  EXPECT_EQ(o2->current(), 192);
}

TEST(TmDither, NoneAndRandomAndInvalidCodes) {
  const DitherSource *none = tm_dither_source(TM_DITHER_NONE);
  ASSERT_NE(none, nullptr);
  none->begin_row(3);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(none->current(), 128);
    none->advance();
  }

  // Every read of the random source is one fresh draw of the shared generator.
  const DitherSource *rnd = tm_dither_source(TM_DITHER_RANDOM);
  ASSERT_NE(rnd, nullptr);
  tm_rand_reset();
  std::vector<int> want;
  // Dividing a 15-bit draw by 128 maps 0..32767 onto 0..255. The reset after this loop lets the
  // source replay the same draws.
  for (int i = 0; i < 6; ++i) want.push_back(tm_rand() / 128);
  tm_rand_reset();
  rnd->begin_row(0);
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(rnd->current());
  // Neither begin_row nor advance may consume a draw, or the values read after it would be shifted
  // against want.
  rnd->advance();
  for (int i = 0; i < 3; ++i) got.push_back(rnd->current());
  EXPECT_EQ(got, want);

  for (int code : {0, (int)TM_DITHER_DEFAULT, 0x36, (int)TM_COLOURS_PAIR, -1})
    EXPECT_EQ(tm_dither_source(code), nullptr) << code;
}

TEST(TmRandomRange, ScalesOneDrawOfTheGenerator) {
  // An independent model of the generator gives the draw behind each result.
  uint32_t state = 1;
  auto next = [&state]() {
    state = state * 214013u + 2531011u;
    return (int)((state >> 16) & 0x7fff);
  };
  tm_rand_reset();
  std::set<int> seen;
  // With 32768 possible draws, this many leaves room for the rare edge values checked below; the
  // fixed seed makes the outcome repeatable.
  for (int i = 0; i < 400000; ++i) {
    int r = next();
    int got = tm_random_range(0, 255);
    ASSERT_EQ(got, r / 128) << "draw " << i << " r=" << r;
    ASSERT_GE(got, 0);
    ASSERT_LE(got, 255);
    seen.insert(r);
  }
  // The edge values of the scale were among the draws: 0, 127 -> 0, 128 -> 1, 32767 -> 255.
  for (int r : {0, 127, 128, 32767}) EXPECT_TRUE(seen.count(r)) << r;
  // Equal states show that each call took exactly one draw.
  EXPECT_EQ(tm_rand_state(), state);

  struct Range {
    int lo, hi;
  };
  // The single-value range must still consume a draw to stay in step with the model. The last
  // range spans 2^31 + 1 values, too many for an int.
  const Range ranges[] = {{-5, 5}, {100, 100}, {0, 4}, {0, 1 << 30}, {-(1 << 30), 1 << 30}};
  for (const Range &rg : ranges) {
    for (int i = 0; i < 2000; ++i) {
      int64_t r = next();
      int got = tm_random_range(rg.lo, rg.hi);
      // The product is never negative, so division rounds down before lo is added: for -5..5, r =
      // 16384 gives -5 + 5 = 0 and r = 32767 gives -5 + 10 = 5.
      ASSERT_EQ(got, (int)(rg.lo + r * ((int64_t)rg.hi - rg.lo + 1) / 32768));
      ASSERT_GE(got, rg.lo);
      ASSERT_LE(got, rg.hi);
    }
  }
}

}  // namespace
