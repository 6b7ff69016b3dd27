// restart.cpp -- the show put back to its start, for programs that play it more than once
#include <string.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "textmode/tm_rand.h"

void demo_restart(void) {
  tm_rand_reset();
  scene_reset();
  SyncEvent stale;
  while (sync_pop(&stale)) {}
  demo_time = 0;
  demo_frame = fx_frame_buffer();
  memset(demo_frame, 0, sizeof(Pixel) * FB_PIXELS);
}
