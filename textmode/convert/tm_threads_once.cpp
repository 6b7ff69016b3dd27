// tm_threads_once.cpp -- calls made once in the process, on every platform: a state word
// changed by atomic operations; a thread that finds the call being made waits for it,
// yielding (the calls are the library's small tables: microseconds).
#include "textmode/internal/tm_threads_local.h"

void tm_threads_once(TmOnce *once, void (*make)(void)) {
  if (__atomic_load_n(&once->state, __ATOMIC_ACQUIRE) == 2) return;
  int expected = 0;
  if (__atomic_compare_exchange_n(&once->state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_ACQUIRE)) {
    make();
    __atomic_store_n(&once->state, 2, __ATOMIC_RELEASE);
    return;
  }
  while (__atomic_load_n(&once->state, __ATOMIC_ACQUIRE) != 2) tm_threads_yield();
}
