// music_tune.h -- the show's soundtrack: a composed XM module and the timeline its Zxx cues carry.
//
// Library `music_tune` (build-time tool code, also linked by the tests). tune_compose builds the
// whole module as records for xmwrite: synthesized instruments, one pattern per order, the
// cues in channels of their own. The same records on every call, machine and build: the
// synthesis uses its own generator and its own sine and exponential.
#pragma once

#include <stdint.h>
#include <vector>

#include "tools/xm_write.h"

#define TUNE_FILE_NAME "quillfen_-_tundrafolk_v1.3k9d.xm"

enum {
  TUNE_CHANNELS = 18,     // 15 music channels, then the cue channels
  TUNE_CUE_CHANNEL = 15,  // first of the channels that carry only Zxx cues
  TUNE_CUE_CHANNELS = 3,  // at most this many cues share one row
  TUNE_SPEED = 6,         // ticks per row, never changed in the song
  TUNE_BPM = 125,         // so one row lasts 6 * 2.5 / 125 s = 120 ms
  TUNE_ROW_MS = 120,
  TUNE_ROWS = 64  // rows of every pattern
};

// One Zxx cue of the timeline: the position where it stands and its parameter byte.
struct TuneCue {
  int order;      // position in the order list, 0-based
  int row;        // row 0..TUNE_ROWS-1
  uint8_t param;  // the Zxx parameter
};

// The timeline as composed, in play order (by order, then row, then cue channel).
// Returns static storage; *count receives the number of cues. Never fails.
const TuneCue *tune_cues(int *count);

// Number of entries in the order list. Never fails.
int tune_order_count(void);

// Replaces *m with the whole module: header (FastTracker 2's name and version, speed, BPM),
// instruments, patterns, order list and the cues. Deterministic. Never fails; the result
// passes xm_check.
void tune_compose(XmModule *m);

// Encodes the composed module into *out (replacing it). Returns true on success.
bool tune_build(std::vector<uint8_t> *out);
