// sys_web.cpp -- clock and keyboard in a browser: the page's monotonic clock and the keys that
// the page hands over
//
// The page listens for key presses and passes each one's code in with sys_web_key: Escape as
// 27, other keys as the code of their character (or 0 for keys without one), so that only
// Escape ends the show, as on a console.
#include "demo/sys.h"

#include <emscripten.h>

enum { KEYS_MAX = 256 };

static struct {
  int keys[KEYS_MAX];
  int head, count;
} web_keys;

// Called by the page for every key pressed; a full queue drops the key.
extern "C" EMSCRIPTEN_KEEPALIVE void sys_web_key(int code) {
  if (code < 0 || code > 255 || web_keys.count >= KEYS_MAX) return;
  web_keys.keys[(web_keys.head + web_keys.count) % KEYS_MAX] = code;
  web_keys.count++;
}

// performance.now(): monotonic milliseconds since the page was opened.
uint32_t sys_ticks_ms(void) { return (uint32_t)(uint64_t)emscripten_get_now(); }

// The page's own frames pace the show: a page must never block its thread, so there is no
// sleep to take, and the call returns at once.
void sys_sleep_ms(uint32_t ms) { (void)ms; }

void sys_exit_on_quit_signal(void) {}

int sys_key_waiting(void) { return web_keys.count > 0; }

int sys_key_read(void) {
  if (web_keys.count == 0) return -1;
  int code = web_keys.keys[web_keys.head];
  web_keys.head = (web_keys.head + 1) % KEYS_MAX;
  web_keys.count--;
  return code;
}
