// snd_signals_posix.cpp -- the sound layer's threads started with the process's quit, stop and
// resize signals blocked
#include "sound/snd_local.h"

#include <pthread.h>
#include <signal.h>

static const int THREAD_BLOCKED[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH};

// Per thread: the lost card is given up on the watch's thread while the controlling thread may
// be starting a song.
static thread_local sigset_t saved_mask;
static thread_local int block_depth;

void snd_signals_block(void) {
  if (block_depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (int s : THREAD_BLOCKED) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &saved_mask);
}

void snd_signals_restore(void) {
  if (block_depth > 0 && --block_depth == 0) pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
}
