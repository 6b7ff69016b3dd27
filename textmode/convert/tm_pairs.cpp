// tm_pairs.cpp -- the eight tones, their distance measure and the colour-pair table.
#include "textmode/internal/tm_local.h"

// Four greys, then the dark and bright colour of a hue sector's end (hue 4096) and start (0).
const TmTone tm_tones[TM_TONES] = {
    {4, 0, 0, 0},          {5, 0, 0, 1535},       {5, 0, 0, 2559},    {4, 0, 0, 4095},
    {3, 4096, 4095, 1535}, {2, 4096, 4095, 4095}, {3, 0, 4095, 1535}, {2, 0, 4095, 4095},
};

static const int INITIAL_TONE_COLOURS[TM_TONES] = {0, 8, 7, 15, 5, 13, 4, 12};

// The distance of white from the black grid point, 4 * 6 * 4095^2: no tone is farther.
static const int PAIR_FAR_DISTANCE = 402456600;

static int tone_colour[TM_TONES] = {0, 8, 7, 15, 5, 13, 4, 12};

int *tm_tone_colours(void) { return tone_colour; }

// Four bytes longer than the table: the conversion's vector kernels fetch each entry as a
// 32-bit word starting at the entry. The extra bytes stay 0.
static unsigned char pair_table[TM_PAIR_TABLE_SIZE + 4];

int tm_tone_distance(int t, int V, int S, int p) {
  if (t < 0 || t >= TM_TONES) return -1;
  return tm_tone_distance_unchecked(t, V, S, p);
}

void tm_reset_tone_colours(void) {
  for (int t = 0; t < TM_TONES; ++t) tone_colour[t] = INITIAL_TONE_COLOURS[t];
}

// The table's content never changes: it is made once, when first needed (a program that only
// converts with symbols never needs it).
static bool pair_table_ready = false;

static void pair_table_make(void) {
  if (pair_table_ready) return;

  for (int v = 0; v < 32; ++v) {
    int V = v * 4095 / 31;
    for (int s = 0; s < 32; ++s) {
      int S = s * 4095 / 31;
      for (int h = 0; h < 16; ++h) {
        int p = h * 4095 / 15;
        int best = PAIR_FAR_DISTANCE, second = PAIR_FAR_DISTANCE;
        int best_tone = 3, second_tone = 3;
        // Less-or-equal on both tests: on a tie the later tone takes the place.
        for (int t = 0; t < TM_TONES; ++t) {
          int d = tm_tone_distance_unchecked(t, V, S, p);
          if (d <= best) {
            second = best;
            second_tone = best_tone;
            best = d;
            best_tone = t;
          } else if (d <= second) {
            second = d;
            second_tone = t;
          }
        }
        pair_table[v * 512 + s * 16 + h] = (unsigned char)(second_tone * 16 + best_tone);
      }
    }
  }
  pair_table_ready = true;
}

int tm_build_pair_table(void) {
  tm_reset_tone_colours();
  pair_table_make();
  return 0;
}

const unsigned char *tm_pair_table(void) {
  pair_table_make();
  return pair_table;
}
