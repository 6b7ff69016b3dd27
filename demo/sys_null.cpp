// sys_null.cpp -- headless clock and keyboard: a settable clock and a queue of key codes
#include "demo/sys_null.h"

#include "demo/sys.h"

// Runs the frame loop's clock and keyboard from one static record, sysn, with no terminal and no
// real waiting. Sleeping moves the clock at once, so a paced loop gets the same times on every
// run. Keys wait in a ring until sys_key_read takes them.
enum { KEYS_MAX = 256 };

struct NullSys {
  uint32_t ticks;
  uint64_t slept_ms;
  int sleeps;
  int keys[KEYS_MAX];
  int head, count;
  void (*on_ticks)(void *user);
  void *on_ticks_user;
};

static NullSys sysn;

void sys_null_reset(void) {
  sysn.ticks = 0;
  sysn.slept_ms = 0;
  sysn.sleeps = 0;
  sysn.head = sysn.count = 0;
  sysn.on_ticks = nullptr;
  sysn.on_ticks_user = nullptr;
}

void sys_null_on_ticks(void (*fn)(void *user), void *user) {
  sysn.on_ticks = fn;
  sysn.on_ticks_user = user;
}

void sys_null_set_ticks(uint32_t t_ms) { sysn.ticks = t_ms; }

void sys_null_advance(uint32_t dt_ms) { sysn.ticks += dt_ms; }

int sys_null_push_key(int code) {
  if (code < 0 || code > 255 || sysn.count >= KEYS_MAX) return 0;
  // The free slot follows the oldest code by count places: head 250 with 10 waiting gives slot 4.
  sysn.keys[(sysn.head + sysn.count) % KEYS_MAX] = code;
  sysn.count++;
  return 1;
}

int sys_null_push_key_pair(int lead, int scan) {
  // Room and both codes are checked first, so half a pair is never queued.
  if (sysn.count + 2 > KEYS_MAX || lead < 0 || lead > 255 || scan < 0 || scan > 255) return 0;
  sys_null_push_key(lead);
  sys_null_push_key(scan);
  return 1;
}

uint64_t sys_null_slept_ms(void) { return sysn.slept_ms; }

int sys_null_sleeps(void) { return sysn.sleeps; }

uint32_t sys_ticks_ms(void) {
  // The hook must not call sys_ticks_ms itself, which would call the hook again without end.
  if (sysn.on_ticks) sysn.on_ticks(sysn.on_ticks_user);
  return sysn.ticks;
}

void sys_sleep_ms(uint32_t ms) {
  sysn.ticks += ms;
  sysn.slept_ms += ms;
  sysn.sleeps++;
}

void sys_exit_on_quit_signal(void) {}

int sys_key_waiting(void) { return sysn.count > 0; }

int sys_key_read(void) {
  if (sysn.count == 0) return -1;
  int code = sysn.keys[sysn.head];
  sysn.head = (sysn.head + 1) % KEYS_MAX;
  sysn.count--;
  return code;
}
