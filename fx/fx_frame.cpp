// fx_frame.cpp -- the one frame buffer.
#include "fx/fx.h"

// Zero-initialised static storage: black (and A = 0) at start, never released.
static FrameBuffer frame_buffer;

Pixel *fx_frame_buffer(void) { return frame_buffer; }
