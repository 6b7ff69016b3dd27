// tm_threads_null.cpp -- the threads' null back end: every part on the calling thread, in turn.
#include "textmode/internal/tm_threads_local.h"

int tm_threads_available(void) { return 1; }

void tm_threads_yield(void) {}

void tm_threads_run(int parts, void (*work)(void *user, int part), void *user) {
  if (parts > TM_THREADS_MAX) parts = TM_THREADS_MAX;
  if (parts < 1) parts = 1;
  for (int k = 0; k < parts; ++k) work(user, k);
}
