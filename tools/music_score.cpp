// music_score.cpp -- the soundtrack's score: arrangement, parts, and the timeline's cues
#include "tools/music_tune.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include "tools/music_local.h"

// D minor at 125 BPM, speed 6: a row is a sixteenth note (120 ms), a bar 16 rows, a pattern
// four bars (7.68 s). Every order plays a pattern of its own, 23 in all (176.64 s):
//
//   order  section            scene    music
//   0-1    intro              0 title  pad, plucked arpeggio, a bell on every title step; riser
//   2-4    credits            1        the groove: drums, bass, pad, arpeggio
//   5-9    greetings          2        the tune on the lead; a drop-out into the breakdown
//   10-13  breakdown, drop    3 heads  pad and bell, a build, the groove again, a second build
//   14-19  climax             4 heads  busier drums, the tune an octave up, bell counterpoint
//   20-22  outro              0 title  pad, pluck and the tune, thinning out to the last chord
//
// The cues of the timeline sit in the last three channels, nothing else there, so they never
// share an effect column with the music.

namespace {

// The pad has two banks of three channels that take turns bar by bar, so that one chord
// releases while the next swells in.
enum {
  CH_KICK,
  CH_SNARE,
  CH_HAT,
  CH_BASS,
  CH_PAD,
  CH_LEAD = CH_PAD + 6,
  CH_HARMONY,
  CH_PLUCK,
  CH_FX,
  CH_BELL
};

// The order list's length and the cues. Title steps on the bar lines, scene changes on the
// section downbeats, effects on snares, drops and fills.
const int ORDER_COUNT = 23;

const TuneCue CUES[] = {
    // intro: the show starts in scene 0 on title picture 0; each 0x00 shows the next picture
    {0, 16, 0x00},
    {0, 32, 0x00},
    {0, 48, 0x00},
    {1, 0, 0x00},
    {1, 8, 0x00},
    {1, 16, 0x00},
    {1, 24, 0x00},
    // credits
    {2, 0, 0x01},
    {2, 0, 0x25},
    {2, 60, 0x20},
    {3, 28, 0x20},
    {3, 60, 0x22},
    {4, 44, 0x20},
    {4, 56, 0x21},
    {4, 62, 0x24},
    // greetings
    {5, 0, 0x02},
    {5, 0, 0x25},
    {5, 28, 0x20},
    {5, 60, 0x20},
    {6, 0, 0x23},
    {6, 30, 0x24},
    {6, 62, 0x24},
    {7, 0, 0x25},
    {7, 12, 0x22},
    {7, 44, 0x22},
    {7, 56, 0x21},
    {8, 28, 0x20},
    {8, 56, 0x21},
    {8, 60, 0x22},
    {9, 0, 0x24},
    {9, 36, 0x20},
    {9, 47, 0x26},
    // breakdown and drop, with heads
    {10, 0, 0x03},
    {10, 0, 0x11},
    {10, 32, 0x12},
    {11, 32, 0x13},
    {11, 32, 0x28},
    {12, 0, 0x11},
    {12, 0, 0x25},
    {12, 0, 0x27},
    {12, 24, 0x24},
    {12, 32, 0x12},
    {12, 56, 0x21},
    {13, 0, 0x13},
    {13, 28, 0x22},
    {13, 32, 0x28},
    {13, 47, 0x26},
    // climax: every scene change comes with a head so that a pair is chosen
    {14, 0, 0x12},
    {14, 0, 0x04},
    {14, 0, 0x25},
    {14, 28, 0x22},
    {14, 32, 0x13},
    {14, 60, 0x22},
    {15, 14, 0x24},
    {15, 32, 0x11},
    {15, 46, 0x24},
    {15, 60, 0x21},
    {16, 0, 0x12},
    {16, 0, 0x25},
    {16, 28, 0x20},
    {16, 32, 0x13},
    {16, 60, 0x22},
    {17, 12, 0x20},
    {17, 32, 0x11},
    {17, 44, 0x22},
    {17, 60, 0x27},
    {18, 0, 0x12},
    {18, 0, 0x25},
    {18, 30, 0x24},
    {18, 32, 0x13},
    {18, 62, 0x24},
    {19, 0, 0x11},
    {19, 28, 0x22},
    {19, 44, 0x21},
    {19, 47, 0x26},
    // outro: the title once more, then the end
    {20, 0, 0x00},
    {20, 0, 0x25},
    {20, 16, 0x00},
    {20, 32, 0x00},
    {20, 48, 0x00},
    {21, 0, 0x00},
    {21, 16, 0x00},
    {21, 32, 0x00},
    {21, 48, 0x00},
    {22, 47, 0x26},
    {22, 63, 0x0E},
};

// ---- notes and chords ---------------------------------------------------------------------

// "C4", "Bb3", "C#5" -> XM note (C-4 = 49).
int note(const char *s) {
  static const int pc[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int n = pc[s[0] - 'A'];
  int i = 1;
  if (s[i] == '#')
    n++, i++;
  else if (s[i] == 'b')
    n--, i++;
  int octave = s[i] - '0';
  return octave * 12 + n + 1;
}

struct Chord {
  const char *bass;
  const char *pad[3];
  const char *arp[4];
};

enum { DM, BB, F, C, GM, A, CHORD_COUNT };

const Chord CHORDS[CHORD_COUNT] = {
    {"D2", {"A3", "D4", "F4"}, {"D4", "A4", "D5", "F5"}},
    {"Bb1", {"Bb3", "D4", "F4"}, {"Bb3", "F4", "Bb4", "D5"}},
    {"F2", {"A3", "C4", "F4"}, {"F4", "A4", "C5", "F5"}},
    {"C2", {"G3", "C4", "E4"}, {"C4", "G4", "C5", "E5"}},
    {"G1", {"G3", "Bb3", "D4"}, {"G4", "Bb4", "D5", "G5"}},
    {"A1", {"A3", "C#4", "E4"}, {"A3", "E4", "A4", "C#5"}},
};

const int PROG_A[4] = {DM, BB, F, C};
const int PROG_B[4] = {GM, BB, DM, A};
const int PROG_C[4] = {BB, F, GM, A};
const int PROG_END[4] = {BB, C, DM, DM};

// The tune, one pattern per phrase: note:rows, "r" a rest.
const char *MEL_A =
    "A4:2 D5:2 D5:2 E5:2 F5:4 E5:2 D5:2  D5:2 F5:2 F5:2 G5:2 A5:4 G5:2 F5:2 "
    "C5:4 F5:2 E5:2 F5:2 G5:2 A5:2 C6:2  G5:6 E5:2 C5:4 r:4";
const char *MEL_A2 =
    "A4:2 D5:2 D5:2 E5:2 F5:4 A5:4  Bb5:4 A5:2 G5:2 F5:2 G5:2 A5:4 "
    "C6:4 A5:2 F5:2 G5:4 E5:2 C5:2  D5:12 r:4";
const char *MEL_B =
    "D6:4 Bb5:2 G5:2 D6:4 C6:2 Bb5:2  F5:2 Bb5:2 D6:2 F6:2 D6:4 C6:4 "
    "A5:4 D6:2 C6:2 A5:4 F5:2 G5:2  E5:4 A5:2 C#6:2 E6:4 C#6:2 A5:2";
const char *MEL_B2 =
    "G5:2 Bb5:2 D6:4 G6:4 F6:2 D6:2  F6:4 D6:2 Bb5:2 C6:4 D6:4 "
    "F6:4 E6:2 D6:2 A5:4 C6:2 D6:2  E6:8 C#6:4 A5:4";
const char *MEL_C =
    "F5:6 D5:2 Bb4:4 D5:4  C5:6 A4:2 F4:4 A4:4  Bb4:4 D5:4 G5:4 F5:2 D5:2  E5:8 C#5:4 A4:4";

// ---- writing cells ------------------------------------------------------------------------

// Loudness of each instrument at level 1 (volume column 0..64).
const double BASE[INS_COUNT + 1] = {
    0, 0.85, 0.8, 0.8, 0.6, 0.66, 0.5, 0.52, 0.85, 0.45, 0.5, 0.52, 0.36,
};

struct Pat {
  XmModule *m;
  XmPattern *p;
  int order;
};

void put(Pat &s, int row, int ch, int nt, int ins, double level) {
  if (row < 0 || row >= TUNE_ROWS) return;
  XmCell &c = xm_cell(*s.m, *s.p, row, ch);
  c.note = (uint8_t)nt;
  if (nt == XM_NOTE_OFF) return;
  c.instrument = (uint8_t)ins;
  int v = (int)floor(64.0 * BASE[ins] * level + 0.5);
  c.volume = (uint8_t)(0x10 + (v > 64 ? 64 : v < 0 ? 0 : v));
}

void key_off(Pat &s, int row, int ch) { put(s, row, ch, XM_NOTE_OFF, 0, 0); }

void effect(Pat &s, int row, int ch, int fx, int param) {
  XmCell &c = xm_cell(*s.m, *s.p, row, ch);
  c.effect = (uint8_t)fx;
  c.param = (uint8_t)param;
}

// ---- parts --------------------------------------------------------------------------------

enum { DR_LIGHT, DR_GROOVE, DR_DRIVE };

// Drums for bars first..last (0..3).
void drums(Pat &s, int style, int first, int last) {
  for (int b = first; b <= last; b++) {
    int r0 = 16 * b;
    for (int q = 0; q < 4; q++)
      put(s, r0 + 4 * q, CH_KICK, XM_NOTE_C4, INS_KICK, q == 0 ? 1.0 : 0.92);
    put(s, r0 + 4, CH_SNARE, XM_NOTE_C4, INS_SNARE, 1.0);
    put(s, r0 + 12, CH_SNARE, XM_NOTE_C4, INS_SNARE, 1.0);
    for (int r = 0; r < 16; r++) {
      bool off = r % 4 == 2, on = r % 4 == 0;
      double lv = off ? 1.0 : on ? 0.55 : 0.32;
      if (style == DR_LIGHT && !off && !on) continue;
      if (style != DR_LIGHT && r == 14 && (b % 2 == 1 || style == DR_DRIVE)) {
        put(s, r0 + r, CH_HAT, XM_NOTE_C4, INS_HAT_OPEN, 1.0);
        continue;
      }
      put(s, r0 + r, CH_HAT, XM_NOTE_C4, INS_HAT_CLOSED, lv);
    }
    if (style != DR_LIGHT && b % 2 == 1) put(s, r0 + 15, CH_SNARE, XM_NOTE_C4, INS_SNARE, 0.3);
    if (style == DR_DRIVE) {
      put(s, r0 + 7, CH_SNARE, XM_NOTE_C4, INS_SNARE, 0.25);
      if (b % 2 == 1) put(s, r0 + 10, CH_KICK, XM_NOTE_C4, INS_KICK, 0.7);
    }
  }
}

// Off-beat hats alone, for the quiet sections.
void hats_soft(Pat &s, int first, int last, double level) {
  for (int b = first; b <= last; b++)
    for (int r = 2; r < 16; r += 4) put(s, 16 * b + r, CH_HAT, XM_NOTE_C4, INS_HAT_CLOSED, level);
}

// A snare roll from row `from` to 63: eighths, then sixteenths for the last bar, growing louder.
void roll(Pat &s, int from, double lo, double hi) {
  for (int r = from; r < TUNE_ROWS; r++) {
    bool sixteenth = r >= 48;
    if (!sixteenth && r % 2) continue;
    double u = (double)(r - from) / (TUNE_ROWS - from);
    put(s, r, CH_SNARE, XM_NOTE_C4, INS_SNARE, lo + (hi - lo) * u);
  }
}

// A fill over the last half bar.
void fill(Pat &s) {
  static const int rows[] = {56, 58, 59, 60, 61, 62, 63};
  for (int i = 0; i < 7; i++) put(s, rows[i], CH_SNARE, XM_NOTE_C4, INS_SNARE, 0.55 + 0.06 * i);
}

enum { BS_WHOLE, BS_GROOVE };

void bass(Pat &s, const int prog[4], int style, int first, int last, double level) {
  for (int b = first; b <= last; b++) {
    int r0 = 16 * b, root = note(CHORDS[prog[b]].bass);
    if (style == BS_WHOLE) {
      put(s, r0, CH_BASS, root, INS_BASS, level);
      continue;
    }
    static const int rows[8] = {0, 2, 4, 6, 8, 10, 12, 14};
    static const int step[8] = {0, 0, 12, 0, 0, 7, 12, 0};
    for (int i = 0; i < 8; i++) {
      double lv = (i % 2 ? 0.78 : 1.0) * level;
      put(s, r0 + rows[i], CH_BASS, root + step[i], INS_BASS, lv);
      if (i % 2) key_off(s, r0 + rows[i] + 1, CH_BASS);
    }
  }
}

void pad(Pat &s, const int prog[4], int first, int last, double level) {
  for (int b = first; b <= last; b++) {
    int bank = (s.order * 4 + b) % 2;
    for (int v = 0; v < 3; v++) {
      put(s, 16 * b, CH_PAD + 3 * bank + v, note(CHORDS[prog[b]].pad[v]), INS_PAD, level);
      key_off(s, 16 * b, CH_PAD + 3 * (1 - bank) + v);
    }
  }
}

// A third below the tune, in D minor (C# counts as the leading note of the A chord).
int third_below(int n) {
  static const int scale[7] = {2, 4, 5, 7, 9, 10, 0};  // D E F G A Bb C
  int pc = (n - 1) % 12;
  if (pc == 1) return n - 4;  // C# -> A
  for (int i = 0; i < 7; i++)
    if (scale[i] == pc) {
      int down = (pc - scale[(i + 5) % 7] + 12) % 12;
      return n - down;
    }
  return n - 3;
}

enum { AR_QUARTER, AR_EIGHTH, AR_SIXTEENTH };

void arp(Pat &s, const int prog[4], int style, int first, int last, double level) {
  static const int seq8[8] = {0, 1, 2, 3, 2, 1, 2, 3};
  static const int seq16[16] = {0, 1, 2, 3, 2, 3, 1, 2, 0, 1, 2, 3, 2, 1, 3, 2};
  static const int seq4[4] = {0, 2, 1, 3};
  for (int b = first; b <= last; b++) {
    const Chord &c = CHORDS[prog[b]];
    int step = style == AR_QUARTER ? 4 : style == AR_EIGHTH ? 2 : 1;
    for (int i = 0; i < 16 / step; i++) {
      int t = style == AR_QUARTER ? seq4[i] : style == AR_EIGHTH ? seq8[i] : seq16[i];
      double lv = level * (i % 2 ? 0.8 : 1.0);
      put(s, 16 * b + i * step, CH_PLUCK, note(c.arp[t]) + 12 * (style == AR_QUARTER), INS_PLUCK,
          lv);
    }
  }
}

// Plays a phrase written as "note:rows ..." from row `from`, transposed, on channel ch,
// stopping before row `until`. Legato within the phrase; a rest is a key-off.
void phrase(Pat &s, const char *text, int ch, int ins, int transpose, int from, int until,
            double level) {
  int row = from;
  const char *p = text;
  char tok[8];
  while (*p && row < until) {
    while (*p == ' ') p++;
    if (!*p) break;
    int n = 0;
    while (*p && *p != ':' && n < 7) tok[n++] = *p++;
    tok[n] = 0;
    assert(*p == ':');
    p++;
    int len = 0;
    while (*p >= '0' && *p <= '9') len = len * 10 + (*p++ - '0');
    if (strcmp(tok, "r") == 0)
      key_off(s, row, ch);
    else {
      // accent the bar's first beat a little
      double lv = level * ((row - from) % 16 == 0 ? 1.0 : 0.9);
      put(s, row, ch, note(tok) + transpose, ins, lv);
    }
    row += len;
  }
}

// The tune with its lower third on the harmony channel, quieter. Over the A major chord a
// C becomes C#, so that the harmony does not rub against the chord's third.
void tune_in_thirds(Pat &s, const int prog[4], const char *text, int transpose, int until,
                    double level) {
  phrase(s, text, CH_LEAD, INS_LEAD, transpose, 0, until, level);
  for (int r = 0; r < until; r++) {
    const XmCell &c = xm_cell(*s.m, *s.p, r, CH_LEAD);
    if (c.note == XM_NOTE_OFF) key_off(s, r, CH_HARMONY);
    if (c.note == 0 || c.note == XM_NOTE_OFF) continue;
    int h = third_below(c.note);
    if (prog[r / 16] == A && (h - 1) % 12 == 0) h++;
    put(s, r, CH_HARMONY, h, INS_HARMONY, (c.volume - 0x10) / (64.0 * BASE[INS_LEAD]));
  }
}

// A counter-line on the bell: the chord's upper tones on beats 1 and 3, up two octaves.
void bell_counter(Pat &s, const int prog[4], double level) {
  for (int b = 0; b < 4; b++) {
    const Chord &c = CHORDS[prog[b]];
    put(s, 16 * b, CH_BELL, note(c.arp[3]) + 12, INS_BELL, level);
    put(s, 16 * b + 8, CH_BELL, note(c.arp[2]) + 12, INS_BELL, level * 0.75);
    put(s, 16 * b + 14, CH_BELL, note(c.arp[1]) + 12, INS_BELL, level * 0.55);
  }
}

// A bell on each row of `rows` (title steps): the chord tone of that bar, two octaves up.
void bell_steps(Pat &s, const int prog[4], const int *rows, int count, double level) {
  for (int i = 0; i < count; i++) {
    const Chord &c = CHORDS[prog[rows[i] / 16]];
    put(s, rows[i], CH_BELL, note(c.arp[(i % 2) ? 2 : 3]) + 12, INS_BELL, level);
  }
}

// Fades the lead and its harmony out with volume slides over rows from..63.
void lead_fade(Pat &s, int from) {
  for (int r = from; r < TUNE_ROWS; r++) {
    effect(s, r, CH_LEAD, XM_FX_VOLSLIDE, 0x02);
    effect(s, r, CH_HARMONY, XM_FX_VOLSLIDE, 0x02);
  }
}

// The crash and the riser share one channel: a riser is always cut by the crash after it.
void crash(Pat &s, int row, double level) { put(s, row, CH_FX, XM_NOTE_C4, INS_CRASH, level); }
void riser(Pat &s, int row, double level) { put(s, row, CH_FX, XM_NOTE_C4, INS_RISER, level); }

// ---- the sections -------------------------------------------------------------------------

void compose_order(Pat &s, int order) {
  static const int steps_a[4] = {0, 16, 32, 48};
  static const int steps_b[4] = {0, 8, 16, 24};
  switch (order) {
    case 0:  // intro: the pad alone, then the pluck comes in
      pad(s, PROG_A, 0, 3, 0.8);
      arp(s, PROG_A, AR_QUARTER, 0, 1, 0.55);
      arp(s, PROG_A, AR_EIGHTH, 2, 3, 0.6);
      bell_steps(s, PROG_A, steps_a, 4, 0.7);
      break;
    case 1:  // intro: bass, hats, faster title steps, the riser and a roll into the groove
      pad(s, PROG_A, 0, 3, 0.85);
      arp(s, PROG_A, AR_EIGHTH, 0, 3, 0.65);
      bass(s, PROG_A, BS_WHOLE, 0, 3, 0.8);
      bell_steps(s, PROG_A, steps_b, 4, 0.75);
      hats_soft(s, 1, 3, 0.6);
      riser(s, 32, 0.8);
      for (int r = 48; r < 64; r += 4)
        put(s, r, CH_KICK, XM_NOTE_C4, INS_KICK, 0.6 + 0.1 * (r - 48) / 4);
      roll(s, 48, 0.25, 0.85);
      break;
    case 2:
    case 3:
    case 4:  // credits: the groove
    {
      const int *prog = order == 4 ? PROG_B : PROG_A;
      if (order == 2) crash(s, 0, 1.0);
      drums(s, DR_GROOVE - (order == 2 ? 1 : 0), 0, 3);
      bass(s, prog, BS_GROOVE, 0, 3, 0.85);
      pad(s, prog, 0, 3, 0.7);
      arp(s, prog, order == 3 ? AR_SIXTEENTH : AR_EIGHTH, 0, 3, 0.55);
      if (order == 4) fill(s);
      break;
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:  // greetings: the tune
    {
      static const char *const mel[5] = {MEL_A, MEL_A2, MEL_B, MEL_B2, MEL_A2};
      const int *prog = (order == 7 || order == 8) ? PROG_B : PROG_A;
      if (order == 5 || order == 7) crash(s, 0, 1.0);
      drums(s, DR_GROOVE, 0, order == 9 ? 2 : 3);
      bass(s, prog, BS_GROOVE, 0, order == 9 ? 2 : 3, 1.0);
      if (order == 9) bass(s, prog, BS_WHOLE, 3, 3, 0.8);
      pad(s, prog, 0, 3, 0.75);
      arp(s, prog, AR_EIGHTH, 0, 3, 0.45);
      if (order == 7 || order == 8)
        tune_in_thirds(s, prog, mel[order - 5], 0, TUNE_ROWS, 1.0);
      else
        phrase(s, mel[order - 5], CH_LEAD, INS_LEAD, 0, 0, TUNE_ROWS, 1.0);
      if (order == 8) fill(s);
      if (order == 9) {
        key_off(s, 0, CH_HARMONY);  // the thirds of the last phrase end with it
        lead_fade(s, 52);
      }
      break;
    }
    case 10:  // breakdown: pad, bell tune, sixteenth pluck
      pad(s, PROG_C, 0, 3, 0.9);
      arp(s, PROG_C, AR_SIXTEENTH, 0, 3, 0.5);
      bass(s, PROG_C, BS_WHOLE, 0, 3, 0.8);
      hats_soft(s, 0, 3, 0.55);
      phrase(s, MEL_C, CH_BELL, INS_BELL, 12, 0, TUNE_ROWS, 0.8);
      break;
    case 11:  // the lead takes the tune; then a build
      pad(s, PROG_C, 0, 3, 0.9);
      arp(s, PROG_C, AR_SIXTEENTH, 0, 3, 0.55);
      bass(s, PROG_C, BS_WHOLE, 0, 3, 0.85);
      hats_soft(s, 0, 3, 0.7);
      put(s, 0, CH_KICK, XM_NOTE_C4, INS_KICK, 0.9);
      put(s, 16, CH_KICK, XM_NOTE_C4, INS_KICK, 0.9);
      for (int r = 32; r < 64; r += 4)
        put(s, r, CH_KICK, XM_NOTE_C4, INS_KICK, 0.7 + 0.3 * (r - 32) / 32);
      phrase(s, MEL_C, CH_LEAD, INS_LEAD, 0, 0, 32, 0.85);
      key_off(s, 32, CH_LEAD);
      riser(s, 32, 1.0);
      roll(s, 32, 0.2, 0.9);
      break;
    case 12:
    case 13:  // the drop, and a second build into the climax
    {
      const int *prog = order == 12 ? PROG_A : PROG_B;
      if (order == 12) crash(s, 0, 1.0);
      drums(s, DR_GROOVE, 0, order == 13 ? 1 : 3);
      bass(s, prog, BS_GROOVE, 0, 3, 1.0);
      pad(s, prog, 0, 3, 0.75);
      arp(s, prog, AR_EIGHTH, 0, 3, 0.45);
      tune_in_thirds(s, prog, order == 12 ? MEL_A2 : MEL_B, 0, order == 13 ? 32 : TUNE_ROWS, 1.0);
      if (order == 13) {
        key_off(s, 32, CH_LEAD);
        key_off(s, 32, CH_HARMONY);
        for (int r = 32; r < 64; r += 4)
          put(s, r, CH_KICK, XM_NOTE_C4, INS_KICK, 0.8 + 0.2 * (r - 32) / 32);
        riser(s, 32, 1.0);
        roll(s, 32, 0.3, 1.0);
      }
      break;
    }
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:  // climax
    {
      static const char *const mel[6] = {MEL_B, MEL_B2, MEL_A, MEL_A2, MEL_B, MEL_B2};
      static const int up[6] = {0, 0, 12, 12, 0, 0};
      const int *prog = (order == 16 || order == 17) ? PROG_A : PROG_B;
      if (order % 2 == 0) crash(s, 0, 1.0);
      drums(s, DR_DRIVE, 0, order == 19 ? 2 : 3);
      bass(s, prog, BS_GROOVE, 0, order == 19 ? 2 : 3, 1.0);
      if (order == 19) bass(s, prog, BS_WHOLE, 3, 3, 0.8);
      pad(s, prog, 0, 3, 0.9);
      arp(s, prog, AR_SIXTEENTH, 0, 3, 0.45);
      tune_in_thirds(s, prog, mel[order - 14], up[order - 14], order == 19 ? 56 : TUNE_ROWS, 1.0);
      if (order != 19) bell_counter(s, prog, 0.6);
      if (order == 17) fill(s);
      if (order == 19) {  // the last long note fades into the outro
        lead_fade(s, 48);
        key_off(s, 62, CH_LEAD);
        key_off(s, 62, CH_HARMONY);
      }
      break;
    }
    case 20:  // outro: the title again
      crash(s, 0, 0.6);
      pad(s, PROG_A, 0, 3, 0.8);
      arp(s, PROG_A, AR_EIGHTH, 0, 3, 0.55);
      bass(s, PROG_A, BS_WHOLE, 0, 3, 0.8);
      hats_soft(s, 0, 3, 0.6);
      phrase(s, MEL_A, CH_LEAD, INS_LEAD, 0, 0, TUNE_ROWS, 0.7);
      bell_steps(s, PROG_A, steps_a, 4, 0.6);
      break;
    case 21:
      pad(s, PROG_A, 0, 3, 0.75);
      arp(s, PROG_A, AR_EIGHTH, 0, 3, 0.45);
      bass(s, PROG_A, BS_WHOLE, 0, 3, 0.7);
      hats_soft(s, 0, 1, 0.45);
      phrase(s, MEL_A2, CH_LEAD, INS_LEAD, 0, 0, TUNE_ROWS, 0.55);
      bell_steps(s, PROG_A, steps_a, 4, 0.55);
      break;
    case 22:  // the last chord rings out
      pad(s, PROG_END, 0, 2, 0.75);
      arp(s, PROG_END, AR_QUARTER, 0, 2, 0.45);
      bass(s, PROG_END, BS_WHOLE, 0, 2, 0.7);
      put(s, 32, CH_BELL, note("D6"), INS_BELL, 0.6);
      put(s, 32, CH_LEAD, note("A4"), INS_LEAD, 0.45);
      key_off(s, 56, CH_LEAD);
      break;
    default: assert(!"order outside the arrangement");
  }
}

// Writes the cues of one order into the cue channels, each into the first channel still free
// on its row.
void place_cues(Pat &s, int order) {
  int n = 0;
  const TuneCue *cue = tune_cues(&n);
  for (int i = 0; i < n; i++) {
    if (cue[i].order != order) continue;
    int ch = TUNE_CUE_CHANNEL;
    while (ch < TUNE_CHANNELS && xm_cell(*s.m, *s.p, cue[i].row, ch).effect) ch++;
    assert(ch < TUNE_CHANNELS);
    effect(s, cue[i].row, ch, XM_FX_Z, cue[i].param);
  }
}

}  // namespace

const TuneCue *tune_cues(int *count) {
  *count = (int)(sizeof CUES / sizeof CUES[0]);
  return CUES;
}

int tune_order_count(void) { return ORDER_COUNT; }

void tune_compose(XmModule *m) {
  *m = XmModule();
  m->name = "tundrafolk";
  m->tracker = "FastTracker v2.00   ";
  m->channels = TUNE_CHANNELS;
  m->speed = TUNE_SPEED;
  m->bpm = TUNE_BPM;
  m->restart = 0;
  m->linear_frequencies = true;
  tune_make_instruments(&m->instruments);
  m->patterns.resize(ORDER_COUNT);
  for (int o = 0; o < ORDER_COUNT; o++) {
    XmPattern &p = m->patterns[o];
    p.rows = TUNE_ROWS;
    Pat s{m, &p, o};
    xm_cell(*m, p, 0, 0);  // full size from the start
    compose_order(s, o);
    place_cues(s, o);
    m->orders.push_back((uint8_t)o);
  }
}

bool tune_build(std::vector<uint8_t> *out) {
  XmModule m;
  tune_compose(&m);
  return xm_write_memory(m, out, nullptr);
}
