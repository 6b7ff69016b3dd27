// tm_local.h -- helpers shared by the renderer's own files; not part of the public header.
#pragma once

#include "textmode/textmode.h"
#include "textmode/tm_con.h"

// The console buffer that the renderer shows its grid in (TM_CON_INVALID when not open).
TmConHandle tm_display_buffer(void);

// The frame buffer's descriptor made by tm_open, or null.
const SurfaceDesc *tm_frame_desc(void);

// Console colour of each tone. Entries 0..3 are fixed by tm_build_pair_table; entries 4..7
// are bound to the current cell's hue sector by the conversion in pair mode.
extern int tm_tone_colour[TM_TONES];

// Distance of tone t (0..7, unchecked) from V, S, p; the body of tm_tone_distance.
int tm_tone_distance_unchecked(int t, int V, int S, int p);
