// fx_frame.cpp -- the one frame buffer and the presentation clock.
#include "fx/fx.h"

int32_t demo_time = 0;

// Zero-initialised static storage: black (and A = 0) at start, never released.
static FrameBuffer frame_buffer;

Pixel *fx_frame_buffer(void) { return frame_buffer; }
