// snd_signals_none.cpp -- where the system has no quit, stop or resize signals, nothing to block
#include "sound/snd_local.h"

void snd_signals_block(void) {}

void snd_signals_restore(void) {}
