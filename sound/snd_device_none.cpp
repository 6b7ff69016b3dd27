// snd_device_none.cpp -- the sound card of a build without one: opening always fails, so the
// layer plays on the silent device and the timeline still runs
#include "sound/snd_local.h"

int snd_device_open(int rate) {
  (void)rate;
  return 0;
}

void snd_device_close(void) {}
