// tm_canvas_export.cpp -- a canvas as ANSI text (16 colours or 24-bit), plain text or an HTML
// page, into memory or to a file descriptor.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "textmode/internal/tm_fit_local.h"
#include "textmode/internal/tm_palette_local.h"
#include "textmode/textmode.h"

// Where the bytes go: a caller's buffer (counting what does not fit) or a file descriptor
// through a small buffer of its own. Once a write has failed or been stopped, the rows that
// are left are not formatted at all: a stopped export of a large canvas ends at once.
struct Out {
  char *buf;
  size_t size;
  size_t total;             // bytes of the export so far
  int fd;                   // -1: into buf
  int failed;               // a write to fd failed (errno tells why) or stop asked to end
  int (*stop)(void *user);  // asked before every write; null: never
  void *user;
  // Bytes waiting in chunk; used only when writing to a descriptor.
  size_t used;
  char chunk[8192];
};

// Sends the waiting bytes, going round again when write takes only part of them. The stop function
// is asked before each attempt, so a slow descriptor can still be given up between writes.
static void out_flush(Out *o) {
  size_t done = 0;
  while (!o->failed && done < o->used) {
    if (o->stop && o->stop(o->user)) {
      o->failed = 1;
      // An interrupted write is retried below, so EINTR reaches the caller only when stop ended
      // the export.
      errno = EINTR;
      break;
    }
    ssize_t n = write(o->fd, o->chunk + done, o->used - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      o->failed = 1;
    } else {
      done += (size_t)n;
    }
  }
  // Emptied after a failure too: the unsent bytes are dropped, and failed keeps out_put from
  // queuing more.
  o->used = 0;
}

static void out_put(Out *o, const char *s, size_t n) {
  if (o->fd < 0) {
    if (o->total < o->size) {
      // Only what fits is copied, but total counts everything. With size 10 and total 8, five more
      // bytes copy 2 and bring total to 13, after which nothing is copied. With size 0 the buffer
      // is never touched, so it may be null.
      size_t room = o->size - o->total;
      memcpy(o->buf + o->total, s, n < room ? n : room);
    }
    o->total += n;
    return;
  }
  o->total += n;
  while (n > 0 && !o->failed) {
    size_t room = sizeof o->chunk - o->used;
    size_t k = n < room ? n : room;
    memcpy(o->chunk + o->used, s, k);
    o->used += k;
    s += k;
    n -= k;
    // Flushing as soon as the chunk is full leaves room for at least one byte on each pass, so the
    // loop always advances, even with text longer than the chunk.
    if (o->used == sizeof o->chunk) out_flush(o);
  }
}

static void out_str(Out *o, const char *s) { out_put(o, s, strlen(s)); }

static void out_uint(Out *o, unsigned v) {
  char digits[12];
  int n = 0;
  do {
    // Digits are laid down from the end of the array backwards: 305 stores 5, then 0, then 3, and
    // the output starts at the 3. The loop body runs once even for 0, which prints as one digit.
    digits[sizeof digits - 1 - n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  out_put(o, digits + sizeof digits - n, (size_t)n);
}

// One cell's character: code page 437 as UTF-8, or its byte (control bytes as spaces).
static void out_char(Out *o, unsigned char ch, bool cp437, bool html) {
  // A zero byte is an empty cell and must still take up one column.
  if (ch == 0) ch = ' ';
  if (html) {
    if (ch == '&') return out_str(o, "&amp;");
    if (ch == '<') return out_str(o, "&lt;");
    if (ch == '>') return out_str(o, "&gt;");
  }
  if (cp437) {
    // The byte goes out as it is, except that control bytes would move the cursor or start a
    // sequence on a terminal and so break the row.
    char b = (char)(ch < 0x20 || ch == 0x7F ? ' ' : ch);
    return out_put(o, &b, 1);
  }
  // Every character of code page 437 lies below U+10000, so three bytes of UTF-8 are enough.
  char utf8[3];
  out_put(o, utf8, (size_t)tm_utf8_put(tm_cp437_code_point(ch), utf8));
}

static void out_sgr_colour(Out *o, bool truecolour, int colour, bool bg) {
  if (truecolour) {
    out_str(o, bg ? "48;2;" : "38;2;");
    for (int k = 0; k < 3; ++k) {
      if (k) out_put(o, ";", 1);
      out_uint(o, tm_console_rgb[colour][k]);
    }
    return;
  }
  const int idx = tm_terminal_index[colour];
  // The first eight colours use 30-37 and 40-47, the bright ones 90-97 and 100-107: index 3 gives
  // 33 or 43, index 12 gives 94 or 104.
  out_uint(o, (unsigned)(idx < 8 ? (bg ? 40 : 30) + idx : (bg ? 100 : 90) + (idx - 8)));
}

static void export_ansi(Out *o, const TmCanvas *cv, bool truecolour, bool cp437) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  const unsigned char *chars = tm_canvas_characters(cv), *attrs = tm_canvas_attributes(cv);
  for (int y = 0; y < h && !o->failed; ++y) {
    // No attribute holds -1, so the first cell of each row names both colours again. It has to,
    // because the row before ended with a reset.
    int fg = -1, bg = -1;
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t)y * (size_t)w + (size_t)x;
      const int f = attrs[i] & 15, b = attrs[i] >> 4;
      // Only what changed is sent: going from 7 on 0 to 7 on 1 writes just the background, and the
      // semicolon appears only when both change.
      if (f != fg || b != bg) {
        out_str(o, "\x1b[");
        if (f != fg) out_sgr_colour(o, truecolour, f, false);
        if (f != fg && b != bg) out_put(o, ";", 1);
        if (b != bg) out_sgr_colour(o, truecolour, b, true);
        out_put(o, "m", 1);
        fg = f;
        bg = b;
      }
      out_char(o, chars[i], cp437, false);
    }
    // The reset comes before the newline so that the last background does not spill past the row's
    // end.
    out_str(o, "\x1b[0m\n");
  }
}

static void export_text(Out *o, const TmCanvas *cv, bool cp437) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  const unsigned char *chars = tm_canvas_characters(cv);
  for (int y = 0; y < h && !o->failed; ++y) {
    for (int x = 0; x < w; ++x) out_char(o, chars[(size_t)y * (size_t)w + (size_t)x], cp437, false);
    out_put(o, "\n", 1);
  }
}

static void out_hex_colour(Out *o, int colour) {
  static const char HEX[] = "0123456789abcdef";
  // Seven characters with no terminator, so the string must be written by its length.
  char s[7] = {'#'};
  for (int k = 0; k < 3; ++k) {
    s[1 + 2 * k] = HEX[tm_console_rgb[colour][k] >> 4];
    s[2 + 2 * k] = HEX[tm_console_rgb[colour][k] & 15];
  }
  out_put(o, s, 7);
}

// One <span> per run of cells with the same attribute, its colours named by class.
static void export_html(Out *o, const TmCanvas *cv) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  const unsigned char *chars = tm_canvas_characters(cv), *attrs = tm_canvas_attributes(cv);
  out_str(o,
          "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>textmode</title>\n"
          "<style>\nbody { background: #000000; margin: 0; }\n"
          "pre { font-family: monospace; line-height: 1; margin: 0; padding: 0; }\n");
  // Classes f0 to f15 and b0 to b15 cover all 256 attributes with 32 rules.
  for (int c = 0; c < 16; ++c) {
    out_str(o, ".f");
    out_uint(o, (unsigned)c);
    out_str(o, " { color: ");
    out_hex_colour(o, c);
    out_str(o, "; }\n.b");
    out_uint(o, (unsigned)c);
    out_str(o, " { background: ");
    out_hex_colour(o, c);
    out_str(o, "; }\n");
  }
  out_str(o, "</style>\n</head>\n<body>\n<pre>");
  for (int y = 0; y < h && !o->failed; ++y) {
    // Held as an int so that -1, meaning no span is open yet, differs from every attribute byte.
    int run = -1;
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t)y * (size_t)w + (size_t)x;
      if (attrs[i] != run) {
        if (run >= 0) out_str(o, "</span>");
        run = attrs[i];
        out_str(o, "<span class=\"f");
        // Attribute 0x17 becomes the classes f7 and b1.
        out_uint(o, (unsigned)(run & 15));
        out_str(o, " b");
        out_uint(o, (unsigned)(run >> 4));
        out_str(o, "\">");
      }
      // The page declares UTF-8, so code page 437 bytes are never written here, whatever the
      // format's flag says.
      out_char(o, chars[i], false, true);
    }
    // A canvas with rows has at least one column, so a span is open at the end of each row. Spans
    // do not cross rows.
    out_str(o, "</span>\n");
  }
  out_str(o, "</pre>\n</body>\n</html>\n");
}

// ---- canvases with symbols --------------------------------------------------------------
// Every cell read as a Unicode symbol and two colours at the canvas's depth.

static void out_symbol(Out *o, uint32_t cp, bool html) {
  if (html) {
    if (cp == '&') return out_str(o, "&amp;");
    if (cp == '<') return out_str(o, "&lt;");
    if (cp == '>') return out_str(o, "&gt;");
  }
  char utf8[4];
  out_put(o, utf8, (size_t)tm_utf8_put(cp, utf8));
}

static void out_rgb(Out *o, uint32_t rgb) {
  for (int k = 0; k < 3; ++k) {
    if (k) out_put(o, ";", 1);
    // The shift binds before the mask and takes 16, 8, then 0: 0xFF8000 prints as 255;128;0.
    out_uint(o, rgb >> (16 - 8 * k) & 255);
  }
}

static void out_cell_colour(Out *o, int depth, bool truecolour, uint32_t rgb, int index, bool bg) {
  // A negative index means the cell has no colour number, so its value is the only thing left to
  // send.
  if (truecolour || depth == 24 || index < 0) {
    out_str(o, bg ? "48;2;" : "38;2;");
    out_rgb(o, rgb);
  } else if (depth == 256) {
    out_str(o, bg ? "48;5;" : "38;5;");
    out_uint(o, (unsigned)index);
  } else {
    // Unlike out_sgr_colour, this does not map the index: tm_canvas_cell has already put a byte
    // cell's colour through tm_terminal_index.
    out_uint(o, (unsigned)(index < 8 ? (bg ? 40 : 30) + index : (bg ? 100 : 90) + (index - 8)));
  }
}

static void export_symbols_ansi(Out *o, const TmCanvas *cv, bool truecolour, bool cp437) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv), depth = tm_canvas_get_depth(cv);
  const unsigned char *chars = tm_canvas_characters(cv);
  for (int y = 0; y < h && !o->failed; ++y) {
    // All ones matches no cell: a colour value fills only 24 bits and an index key has a zero
    // lower half. The first cell of a row therefore sends both colours.
    uint64_t fg = ~0ull, bg = ~0ull;
    for (int x = 0; x < w; ++x) {
      TmCell c;
      tm_canvas_cell(cv, x, y, &c);
      // The colour's key: its index where the depth names colours by index, else its value.
      const bool by_rgb = truecolour || depth == 24;
      const uint64_t f = by_rgb ? c.fg : (uint64_t)(unsigned)c.fg_index << 32;
      const uint64_t b = by_rgb ? c.bg : (uint64_t)(unsigned)c.bg_index << 32;
      if (f != fg || b != bg) {
        out_str(o, "\x1b[");
        if (f != fg) out_cell_colour(o, depth, truecolour, c.fg, c.fg_index, false);
        if (f != fg && b != bg) out_put(o, ";", 1);
        if (b != bg) out_cell_colour(o, depth, truecolour, c.bg, c.bg_index, true);
        out_put(o, "m", 1);
        fg = f;
        bg = b;
      }
      // With the code page flag the cell's byte stands in for its symbol, which may have no
      // single-byte form; the colours still come from the cell.
      if (cp437)
        out_char(o, chars[(size_t)y * (size_t)w + (size_t)x], true, false);
      else
        out_symbol(o, c.symbol, false);
    }
    out_str(o, "\x1b[0m\n");
  }
}

static void export_symbols_text(Out *o, const TmCanvas *cv, bool cp437) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  const unsigned char *chars = tm_canvas_characters(cv);
  for (int y = 0; y < h && !o->failed; ++y) {
    for (int x = 0; x < w; ++x) {
      TmCell c;
      tm_canvas_cell(cv, x, y, &c);
      if (cp437)
        out_char(o, chars[(size_t)y * (size_t)w + (size_t)x], true, false);
      else
        out_symbol(o, c.symbol, false);
    }
    out_put(o, "\n", 1);
  }
}

static void out_hex_rgb(Out *o, uint32_t rgb) {
  static const char HEX[] = "0123456789abcdef";
  char s[7] = {'#'};
  // Takes four bits at a time from the top, with shifts 20 down to 0: 0xFF8000 becomes #ff8000.
  for (int k = 0; k < 6; ++k) s[1 + k] = HEX[rgb >> (20 - 4 * k) & 15];
  out_put(o, s, 7);
}

// One <span> per run of cells with the same colours, named in its style.
static void export_symbols_html(Out *o, const TmCanvas *cv) {
  const int w = tm_canvas_width(cv), h = tm_canvas_height(cv);
  out_str(o,
          "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>textmode</title>\n"
          "<style>\nbody { background: #000000; margin: 0; }\n"
          "pre { font-family: monospace; line-height: 1; margin: 0; padding: 0; }\n"
          "</style>\n</head>\n<body>\n<pre>");
  for (int y = 0; y < h && !o->failed; ++y) {
    uint64_t run = ~0ull;
    for (int x = 0; x < w; ++x) {
      TmCell c;
      tm_canvas_cell(cv, x, y, &c);
      // Both colours in one key, foreground above background. Each has a zero top byte, so no key
      // equals the all-ones start value that means no span is open.
      const uint64_t key = (uint64_t)c.fg << 32 | c.bg;
      if (key != run) {
        if (run != ~0ull) out_str(o, "</span>");
        run = key;
        // Colours go into the span itself because at depth 24 they are not limited to a set that
        // classes could list beforehand.
        out_str(o, "<span style=\"color: ");
        out_hex_rgb(o, c.fg);
        out_str(o, "; background: ");
        out_hex_rgb(o, c.bg);
        out_str(o, "\">");
      }
      out_symbol(o, c.symbol, true);
    }
    out_str(o, "</span>\n");
  }
  out_str(o, "</pre>\n</body>\n</html>\n");
}

// false for an unknown format.
static bool export_to(Out *o, const TmCanvas *cv, int format) {
  // The code page flag is combined with the format in one int, so it is masked off before each
  // switch. The HTML branches do not use it.
  const bool cp437 = (format & TM_EXPORT_CP437) != 0;
  // Once the fit arrays exist, any cell may hold a symbol, so cells are read through
  // tm_canvas_cell instead of straight from the bytes.
  if (tm_canvas_has_symbols(cv)) {
    switch (format & ~TM_EXPORT_CP437) {
      case TM_EXPORT_ANSI: export_symbols_ansi(o, cv, false, cp437); return true;
      case TM_EXPORT_TRUECOLOUR: export_symbols_ansi(o, cv, true, cp437); return true;
      case TM_EXPORT_TEXT: export_symbols_text(o, cv, cp437); return true;
      case TM_EXPORT_HTML: export_symbols_html(o, cv); return true;
      default: return false;
    }
  }
  switch (format & ~TM_EXPORT_CP437) {
    case TM_EXPORT_ANSI: export_ansi(o, cv, false, cp437); return true;
    case TM_EXPORT_TRUECOLOUR: export_ansi(o, cv, true, cp437); return true;
    case TM_EXPORT_TEXT: export_text(o, cv, cp437); return true;
    case TM_EXPORT_HTML: export_html(o, cv); return true;
    default: return false;
  }
}

// Returns the full length without the terminator, even when the buffer was too small. A first call
// with a null buffer measures: a result of 100 needs a size of 101. A null canvas or an unknown
// format gives 0.
size_t tm_canvas_export(const TmCanvas *cv, int format, char *out, size_t size) {
  if (!cv) return 0;
  Out o;
  o.buf = out;
  o.size = out ? size : 0;
  o.total = 0;
  o.fd = -1;
  o.failed = 0;
  o.stop = nullptr;
  o.user = nullptr;
  o.used = 0;
  if (!export_to(&o, cv, format)) return 0;
  // Terminated only if a byte is left over; an export that fills or overruns the buffer has no
  // zero at its end.
  if (o.total < o.size) o.buf[o.total] = 0;
  return o.total;
}

int tm_canvas_write_fd(const TmCanvas *cv, int format, int fd) {
  return tm_canvas_write_fd_until(cv, format, fd, nullptr, nullptr);
}

// Returns 0, or -1 with errno set: EINVAL for bad arguments or format, EINTR when stop asked to
// end, otherwise the error of write. What was already written stays written, and the descriptor is
// left open.
int tm_canvas_write_fd_until(const TmCanvas *cv, int format, int fd, int (*stop)(void *user),
                             void *user) {
  if (!cv || fd < 0) {
    errno = EINVAL;
    return -1;
  }
  Out o;
  o.buf = nullptr;
  o.size = 0;
  o.total = 0;
  o.fd = fd;
  o.failed = 0;
  o.stop = stop;
  o.user = user;
  o.used = 0;
  if (!export_to(&o, cv, format)) {
    errno = EINVAL;
    return -1;
  }
  // Sends the last, partly filled chunk; an export shorter than the chunk is written only here.
  out_flush(&o);
  return o.failed ? -1 : 0;
}
