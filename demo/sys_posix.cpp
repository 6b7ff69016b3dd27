// sys_posix.cpp -- clock, sleep and keyboard on POSIX: CLOCK_MONOTONIC and the controlling terminal
//
// Keys come from /dev/tty in non-canonical, unechoed mode. Terminals send cursor and function
// keys as escape sequences; they are turned into the two codes the console gives for them
// (0 or 224, then the scan code), so only a lone Escape reads as 27. A lone Escape is told
// from the start of a sequence by a short wait for more bytes. Pasted text (bracketed paste)
// and mouse or other reports (answers that come late, as GNU screen passes on the outer
// terminal's answer to OSC 11) are dropped. Alt+Enter toggles full screen, as the console's
// own window does, and reads as no key: Escape then CR, or Enter with the meta bit (0x8D, which
// xterm sends in UTF-8 as C2 8D). SIGINT, SIGTERM and SIGHUP, and a terminal that has gone
// away, read as Escape.
#include "demo/sys.h"
#include "demo/sys_posix.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "textmode/tm_term.h"

enum {
  ESC = 27,
  ESC_WAIT_MS = 8,    // a lone Escape is delivered once nothing has followed it for this long
  SEQ_WAIT_MS = 100,  // an unfinished sequence is dropped after this long
  IN_MAX = 512,
  KEYS_MAX = 256,
};

struct KeyState {
  int ready;
  unsigned char in[IN_MAX];
  int in_len;
  int pending;          // in[] starts with an unfinished sequence (or a lone Escape)
  uint64_t pending_ms;  // since when
  int in_paste;         // inside a bracketed paste: everything is dropped until its end
  int keys[KEYS_MAX];
  int key_head, key_count;
};

static KeyState kb;

static uint64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint32_t sys_ticks_ms(void) {
  tmterm_install();
  // A stop between reading the clock and reading the time stopped would count the stop against
  // a clock read before it and step the clock back: read until no stop came in between.
  uint64_t stopped, t;
  do {
    stopped = tmterm_suspended_ms();
    t = now_ms();
  } while (tmterm_suspended_ms() != stopped);
  return (uint32_t)(t - stopped);
}

void sys_exit_on_quit_signal(void) { tmterm_exit_on_quit_signal(); }

void sys_sleep_ms(uint32_t ms) {
  tmterm_install();
  struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // Other signals (a resize, a return from a stop) only interrupt the sleep; a quit ends it.
  while (nanosleep(&left, &left) != 0 && errno == EINTR && !tmterm_quit_pending()) {}
}

static void push_key(int code) {
  if (kb.key_count >= KEYS_MAX) return;
  kb.keys[(kb.key_head + kb.key_count) % KEYS_MAX] = code;
  kb.key_count++;
}

static void push_pair(int lead, int scan) {
  if (kb.key_count + 2 > KEYS_MAX) return;
  push_key(lead);
  push_key(scan);
}

static void consume(int n) {
  memmove(kb.in, kb.in + n, (size_t)(kb.in_len - n));
  kb.in_len -= n;
  kb.pending = 0;
}

// The console's codes for a key given by a CSI final byte and its first parameter.
static void map_csi(unsigned char final, int param) {
  switch (final) {
    case 'A': push_pair(224, 72); return;
    case 'B': push_pair(224, 80); return;
    case 'C': push_pair(224, 77); return;
    case 'D': push_pair(224, 75); return;
    case 'H': push_pair(224, 71); return;
    case 'F': push_pair(224, 79); return;
    case 'P': push_pair(0, 59); return;
    case 'Q': push_pair(0, 60); return;
    case 'R': push_pair(0, 61); return;
    case 'S': push_pair(0, 62); return;
    case 'Z': push_pair(0, 15); return;
    case '~': break;
    default: return;  // reports and keys the console does not have
  }
  switch (param) {
    case 1:
    case 7: push_pair(224, 71); return;
    case 2: push_pair(224, 82); return;
    case 3: push_pair(224, 83); return;
    case 4:
    case 8: push_pair(224, 79); return;
    case 5: push_pair(224, 73); return;
    case 6: push_pair(224, 81); return;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: push_pair(0, 59 + param - 11); return;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: push_pair(0, 64 + param - 17); return;
    case 23: push_pair(224, 133); return;
    case 24: push_pair(224, 134); return;
    case 200: kb.in_paste = 1; return;
    default: return;
  }
}

static const char PASTE_END[] = "\x1b[201~";

// Turns as much of in[] as can be decided now into key codes. Returns 0 when the rest must
// wait for more bytes.
static int parse_one(uint64_t now) {
  if (kb.in_paste) {
    int n = (int)sizeof PASTE_END - 1;
    for (int i = 0; i + n <= kb.in_len; i++)
      if (!memcmp(kb.in + i, PASTE_END, (size_t)n)) {
        kb.in_paste = 0;
        consume(i + n);
        return 1;
      }
    // Keep a tail that may be the start of the end marker.
    int keep = kb.in_len < n - 1 ? kb.in_len : n - 1;
    while (keep > 0 && memcmp(kb.in + kb.in_len - keep, PASTE_END, (size_t)keep)) keep--;
    consume(kb.in_len - keep);
    return 0;
  }
  unsigned char b = kb.in[0];
  if (b == 0x8D) {
    tmterm_toggle_fullscreen();
    consume(1);
    return 1;
  }
  if (b == 0xC2) {
    if (kb.in_len == 1) {
      if (!kb.pending) {
        kb.pending = 1;
        kb.pending_ms = now;
      }
      if (now - kb.pending_ms < ESC_WAIT_MS) return 0;
    } else if (kb.in[1] == 0x8D) {
      tmterm_toggle_fullscreen();
      consume(2);
      return 1;
    }
  }
  if (b != ESC) {
    push_key(b);
    consume(1);
    return 1;
  }
  if (!kb.pending) {
    kb.pending = 1;
    kb.pending_ms = now;
  }
  uint64_t waited = now - kb.pending_ms;
  if (kb.in_len == 1) {
    if (waited < ESC_WAIT_MS) return 0;
    push_key(ESC);
    consume(1);
    return 1;
  }
  unsigned char c = kb.in[1];
  if (c == '[') {
    int i = 2, param = 0, in_first = 1;
    if (i < kb.in_len && kb.in[i] == 'M') {
      // X10 mouse report: three raw bytes follow.
      if (kb.in_len < 6) {
        if (waited < SEQ_WAIT_MS) return 0;
        consume(kb.in_len);
        return 1;
      }
      consume(6);
      return 1;
    }
    // Only the first parameter names the key; later ones carry modifiers.
    while (i < kb.in_len && kb.in[i] >= 0x30 && kb.in[i] <= 0x3F) {
      if (in_first && kb.in[i] >= '0' && kb.in[i] <= '9') {
        if (param < 100000) param = param * 10 + (kb.in[i] - '0');
      } else {
        in_first = 0;
      }
      i++;
    }
    while (i < kb.in_len && kb.in[i] >= 0x20 && kb.in[i] <= 0x2F) i++;
    if (i >= kb.in_len) {
      if (waited < SEQ_WAIT_MS && kb.in_len < IN_MAX) return 0;
      consume(kb.in_len);
      return 1;
    }
    unsigned char final = kb.in[i];
    if (final < 0x40 || final > 0x7E) {
      consume(2);  // not a sequence after all: drop its introducer
      return 1;
    }
    // A private marker ('<' mouse, '?' and others) makes it a report, not a key.
    int report = kb.in[2] >= 0x3C && kb.in[2] <= 0x3F;
    consume(i + 1);
    if (!report) map_csi(final, param ? param : 1);
    return 1;
  }
  if (c == 'O') {
    if (kb.in_len < 3) {
      if (waited < SEQ_WAIT_MS) return 0;
      consume(kb.in_len);
      return 1;
    }
    unsigned char f = kb.in[2];
    consume(3);
    if (strchr("ABCDHFPQRS", f) && f) map_csi(f, 1);
    return 1;
  }
  if (c == ']' || c == 'P') {
    // An operating system command or a device control string (a terminal's answer): up to
    // BEL or ST (ESC \).
    for (int i = 2; i < kb.in_len; i++)
      if ((c == ']' && kb.in[i] == 0x07) ||
          (kb.in[i] == ESC && i + 1 < kb.in_len && kb.in[i + 1] == '\\')) {
        consume(kb.in[i] == 0x07 ? i + 1 : i + 2);
        return 1;
      }
    if (waited < SEQ_WAIT_MS && kb.in_len < IN_MAX) return 0;
    consume(kb.in_len);
    return 1;
  }
  if (c == '\r') {
    tmterm_toggle_fullscreen();
    consume(2);
    return 1;
  }
  if (c == ESC) {
    // Alt with a cursor or function key arrives as Escape and the key's own sequence: the key.
    // Otherwise it is Escape pressed twice (or Alt with Escape).
    if (kb.in_len == 2 && waited < ESC_WAIT_MS) return 0;
    if (kb.in_len >= 3 && (kb.in[2] == '[' || kb.in[2] == 'O')) {
      consume(1);
      return 1;
    }
    push_key(ESC);
    consume(1);
    return 1;
  }
  // Alt with a key: the key alone.
  push_key(c);
  consume(2);
  return 1;
}

static void decode(uint64_t now) {
  while (kb.in_len > 0 && kb.key_count < KEYS_MAX - 1 && parse_one(now)) {}
}

static void pump(void) {
  if (!kb.ready) {
    kb.ready = 1;
    if (tmterm_fd() >= 0) tmterm_set_mode(TMTERM_RAW_INPUT, 1);
  }
  // A terminal that has gone away reads as a quit request (tmterm_read).
  while (kb.in_len < IN_MAX) {
    int r = tmterm_read(kb.in + kb.in_len, (size_t)(IN_MAX - kb.in_len));
    if (r <= 0) break;
    kb.in_len += r;
  }
  decode(now_ms());
}

int sys_key_waiting(void) {
  if (kb.key_count > 0 || tmterm_quit_pending()) return 1;
  pump();
  return kb.key_count > 0 || tmterm_quit_pending();
}

int sys_key_read(void) {
  if (tmterm_take_quit()) return ESC;
  if (kb.key_count == 0) pump();
  return sys_keys_next();
}

// ---- The decoder alone ---------------------------------------------------------------------

void sys_keys_reset(void) { kb = KeyState(); }

int sys_keys_feed(const unsigned char *bytes, int n, uint64_t now) {
  int take = n < IN_MAX - kb.in_len ? n : IN_MAX - kb.in_len;
  if (take < 0) take = 0;
  if (take > 0) memcpy(kb.in + kb.in_len, bytes, (size_t)take);
  kb.in_len += take;
  decode(now);
  return take;
}

int sys_keys_next(void) {
  if (kb.key_count == 0) return -1;
  int code = kb.keys[kb.key_head];
  kb.key_head = (kb.key_head + 1) % KEYS_MAX;
  kb.key_count--;
  return code;
}

int sys_keys_pending(void) { return kb.in_len; }
