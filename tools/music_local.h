// music_local.h -- what the soundtrack's score and its instrument synthesis share.
#pragma once

#include <vector>

#include "tools/xm_write.h"

// Instrument numbers as written in the patterns (1-based, in the module's order).
enum {
  INS_KICK = 1,
  INS_SNARE,
  INS_HAT_CLOSED,
  INS_HAT_OPEN,
  INS_BASS,
  INS_PAD,
  INS_LEAD,
  INS_PLUCK,
  INS_CRASH,
  INS_BELL,
  INS_RISER,
  INS_HARMONY,
  INS_COUNT = INS_HARMONY
};

// Replaces *out with the INS_COUNT synthesized instruments, in the order above. Deterministic.
void tune_make_instruments(std::vector<XmInstrument> *out);
