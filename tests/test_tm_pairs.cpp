// test_tm_pairs.cpp -- the colour-pair table and the tone distance.
#include "textmode/internal/tm_engine.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

// Checks the table that gives each of 16384 quantised colours a pair of tones, and the weighted
// squared distance from a colour to one tone. An entry's byte holds the best tone in its low
// nibble and a different tone in its high one. The tests that read the table build it first, so
// none depends on another having run.
struct PairEntry {
  int v, s, h;
  int byte;
};

TEST(TmPairs, TellingEntries) {
  ASSERT_EQ(tm_build_pair_table(), 0);
  const unsigned char *table = tm_pair_table();
  const PairEntry cases[] = {
      {0, 0, 0, 0x10},   {15, 0, 0, 0x21},   {16, 0, 0, 0x12},  {31, 0, 0, 0x23},
      {11, 31, 0, 0x06}, {31, 31, 0, 0x57},  {31, 31, 8, 0x75}, {0, 31, 15, 0x40},
      {20, 15, 7, 0x72}, {31, 31, 15, 0x75},
  };
  for (const PairEntry &e : cases) {
    SCOPED_TRACE(testing::Message() << "v=" << e.v << " s=" << e.s << " h=" << e.h);
    // Entry (20, 15, 7) lies at 10240 + 240 + 7 = 10487.
    EXPECT_EQ(table[e.v * 512 + e.s * 16 + e.h], e.byte);
  }
  EXPECT_EQ(table[0], 0x10);
  EXPECT_EQ(table[16383], 0x75);
}

TEST(TmPairs, BestToneCountsAndDistinctNibbles) {
  tm_build_pair_table();
  const unsigned char *table = tm_pair_table();
  int best[8] = {0};
  for (int i = 0; i < TM_PAIR_TABLE_SIZE; ++i) {
    int lo = table[i] & 15, hi = table[i] >> 4;
    // These assertions stop the test before a nibble of 8 or more could index past the end of
    // best.
    ASSERT_LT(lo, 8) << "entry " << i;
    ASSERT_LT(hi, 8) << "entry " << i;
    ASSERT_NE(lo, hi) << "entry " << i;
    ++best[lo];
  }
  // The counts add up to 16384, since every entry adds one to exactly one tone.
  const int expected[8] = {4412, 1798, 2146, 1560, 1524, 1710, 1524, 1710};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(best[t], expected[t]) << "tone " << t;
}

TEST(TmPairs, RebuildGivesSameTable) {
  tm_build_pair_table();
  unsigned char first[TM_PAIR_TABLE_SIZE];
  // The bytes are copied because a kept pointer could show the rebuilt table on both sides of the
  // comparison.
  memcpy(first, tm_pair_table(), sizeof first);
  tm_build_pair_table();
  EXPECT_EQ(memcmp(first, tm_pair_table(), sizeof first), 0);
}

TEST(TmPairs, ToneDistance) {
  // Black is measured by value alone.
  for (int S : {0, 1000, 4095})
    for (int p : {0, 2000, 4095}) EXPECT_EQ(tm_tone_distance(0, 3000, S, p), 24 * 3000 * 3000);
  // Greys ignore the hue position.
  for (int p : {0, 273, 4095}) EXPECT_EQ(tm_tone_distance(1, 1535, 0, p), 0);
  // Greys measure saturation: weight 5 * 3 * S^2.
  EXPECT_EQ(tm_tone_distance(2, 2559, 100, 0), 5 * 3 * 100 * 100);
  EXPECT_EQ(tm_tone_distance(7, 4095, 4095, 0), 0);
  EXPECT_EQ(tm_tone_distance(5, 4095, 4095, 0), 100663296);
  // Dark end colour: 3 * (3 * (p - 4096)^2 + 6 * (V - 1535)^2 + 3 * (S - 4095)^2).
  EXPECT_EQ(tm_tone_distance(4, 1000, 2000, 1000),
            3 * (3 * 3096 * 3096 + 6 * 535 * 535 + 3 * 2095 * 2095));
  // The largest distance stays positive.
  EXPECT_GT(tm_tone_distance(1, 4095, 4095, 4095), 0);
  // Tones outside 0..7 give -1, which no sum of squares can equal.
  EXPECT_EQ(tm_tone_distance(-1, 0, 0, 0), -1);
  EXPECT_EQ(tm_tone_distance(8, 0, 0, 0), -1);
}

}  // namespace
