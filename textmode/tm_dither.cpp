// tm_dither.cpp -- dither sources for the cell conversion: constant, ordered 2/4/8, random.
#include "textmode/tm_local.h"

// Bayer threshold matrices scaled to 0..255 (256 / n^2 per step).
static const unsigned char DITHER_2X2[2][2] = {
    {0, 128},
    {192, 64},
};

// Steps of 16, so the largest threshold is 240, not 255.
static const unsigned char DITHER_4X4[4][4] = {
    {0, 128, 32, 160},
    {192, 64, 224, 96},
    {48, 176, 16, 144},
    {240, 112, 208, 80},
};

static const unsigned char DITHER_8X8[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},
    {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},
    {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},
    {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},
    {252, 124, 220, 92, 244, 116, 212, 84},
};

int tm_random_range(int lo, int hi) {
  // 64-bit so that wide ranges cannot overflow the product.
  int64_t r = tm_rand();
  return (int)(lo + r * ((int64_t)hi - lo + 1) / 32768);
}

// Each ordered source keeps its own table row and column. The row is taken with a mask, which
// is row mod n for rows of 0 or more and still a valid table row for a negative one.
static struct {
  int row2, col2;
  int row4, col4;
  int row8, col8;
} ordered;

static void none_begin_row(int) {}
static int none_current(void) { return 128; }
static void none_advance(void) {}

static void o2_begin_row(int row) {
  ordered.row2 = row & 1;
  ordered.col2 = 0;
}
static int o2_current(void) { return DITHER_2X2[ordered.row2][ordered.col2]; }
static void o2_advance(void) { ordered.col2 = (ordered.col2 + 1) & 1; }

static void o4_begin_row(int row) {
  ordered.row4 = row & 3;
  ordered.col4 = 0;
}
static int o4_current(void) { return DITHER_4X4[ordered.row4][ordered.col4]; }
static void o4_advance(void) { ordered.col4 = (ordered.col4 + 1) & 3; }

static void o8_begin_row(int row) {
  ordered.row8 = row & 7;
  ordered.col8 = 0;
}
static int o8_current(void) { return DITHER_8X8[ordered.row8][ordered.col8]; }
static void o8_advance(void) { ordered.col8 = (ordered.col8 + 1) & 7; }

static void random_begin_row(int) {}
// Every call uses up one generator draw, so reading twice gives two separate values; r * 256 /
// 32768 maps 0..32767 onto 0..255.
static int random_current(void) { return tm_random_range(0, 255); }
static void random_advance(void) {}

static const DitherSource SOURCES[5] = {
    {none_begin_row, none_current, none_advance},
    {o2_begin_row, o2_current, o2_advance},
    {o4_begin_row, o4_current, o4_advance},
    {o8_begin_row, o8_current, o8_advance},
    {random_begin_row, random_current, random_advance},
};

// SOURCES must stay in the order of the codes: TM_DITHER_NONE + 2 picks the 4 x 4 source. Codes
// outside the range give null.
const DitherSource *tm_dither_source(int code) {
  if (code < TM_DITHER_NONE || code > TM_DITHER_RANDOM) return nullptr;
  return &SOURCES[code - TM_DITHER_NONE];
}
