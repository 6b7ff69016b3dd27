// tm_dither.cpp -- dither sources for the cell conversion: constant, ordered 2/4/8, random.
#include "textmode/internal/tm_local.h"

// Bayer threshold matrices scaled to 0..255 (256 / n^2 per step).
static const unsigned char DITHER_2X2[2][2] = {
    {0, 128},
    {192, 64},
};

// Each 2 x 2 quadrant is DITHER_2X2 plus a fixed offset: 0 upper left, 32 upper right, 48 lower
// left, 16 lower right.
static const unsigned char DITHER_4X4[4][4] = {
    {0, 128, 32, 160},
    {192, 64, 224, 96},
    {48, 176, 16, 144},
    {240, 112, 208, 80},
};

// Built likewise from DITHER_4X4, with quadrant offsets 0, 8, 12 and 4: the last entry is 80 + 4 =
// 84.
static const unsigned char DITHER_8X8[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},   {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152}, {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},  {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148}, {252, 124, 220, 92, 244, 116, 212, 84},
};

// Each ordered source keeps its own table row and column.
static TmOrderedDither ordered_dither[3] = {
    {&DITHER_2X2[0][0], 1, 0, 0},
    {&DITHER_4X4[0][0], 3, 0, 0},
    {&DITHER_8X8[0][0], 7, 0, 0},
};

// Hands out the live state that the ordered callbacks below also step, not a copy; k must be 0..2,
// as nothing checks it.
TmOrderedDither *tm_ordered_source(int k) { return &ordered_dither[k]; }

int tm_random_range(int lo, int hi) { return tm_random_range_inline(lo, hi); }

// Without dithering there is no position to keep: each cell gets the middle value 128.
static void none_begin_row(int) {}
static int none_current(void) { return 128; }
static void none_advance(void) {}

// One instance per matrix, because the table's function pointers take no argument that could say
// which state to use.
template <int K>
static void ordered_begin_row(int row) {
  tm_ordered_begin_row(&ordered_dither[K], row);
}
template <int K>
static int ordered_current(void) {
  return tm_ordered_current(&ordered_dither[K]);
}
template <int K>
static void ordered_advance(void) {
  tm_ordered_advance(&ordered_dither[K]);
}

static void random_begin_row(int) {}
// The draw happens on reading, so advance has nothing to do, and a second read for the same cell
// takes another draw.
static int random_current(void) { return tm_random_range(0, 255); }
static void random_advance(void) {}

// Indexed by code - TM_DITHER_NONE, so the order here must follow the dither codes.
static const DitherSource SOURCES[5] = {
    {none_begin_row, none_current, none_advance},
    {ordered_begin_row<0>, ordered_current<0>, ordered_advance<0>},
    {ordered_begin_row<1>, ordered_current<1>, ordered_advance<1>},
    {ordered_begin_row<2>, ordered_current<2>, ordered_advance<2>},
    {random_begin_row, random_current, random_advance},
};

const DitherSource *tm_dither_source(int code) {
  if (code < TM_DITHER_NONE || code > TM_DITHER_RANDOM) return nullptr;
  return &SOURCES[code - TM_DITHER_NONE];
}
