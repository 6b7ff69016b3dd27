// view_main.cpp -- textmode-view: pictures (PNG, JPEG, WebP, GIF, BMP) and raw video frames shown as
// coloured text cells by the textmode renderer, on a terminal or as ANSI text, plain text,
// an HTML page or a PNG.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "cellpng/cellpng.h"
#include "textmode/textmode.h"
#include "textmode/tm_term.h"
#include "view/view_local.h"

#ifndef QM_VERSION
#define QM_VERSION "0"
#endif

enum { FORMAT_PNG = 100 };

struct Options {
  int columns, rows;   // 0: fit the terminal, or 80 x 40 when the output is not one
  int format;          // TM_EXPORT_* or FORMAT_PNG
  const char *output;  // -o, or null for standard output
  int dither, colours;
  int raw_width, raw_height;  // --raw, 0 when not given
  double fps;
  const char *font;
  ViewMode mode;  // colour depth, symbols, palette (view_mode.cpp)
};

static const char *program = "textmode-view";

static void usage(FILE *to) {
  fprintf(to,
          "Usage: textmode-view [options] FILE...\n"
          "Shows PNG, JPEG, WebP, GIF and BMP pictures as coloured text; an animated GIF\n"
          "plays on a terminal until q or Ctrl-C. FILE - reads standard input: a picture,\n"
          "or raw frames with --raw.\n"
          "\n"
          "  --size COLSxROWS  cells of the picture (default: fit the terminal keeping\n"
          "                    the picture's shape; 80x40 when the output is not one)\n"
          "  --format FORMAT   ansi (the default: colours at the depth), truecolour (every\n"
          "                    colour as 24-bit), text, html, png\n"
          "  -o FILE           write to FILE instead of standard output (png needs it)\n"
          "  --depth N         16, 256 or 24 (bits): the colours a cell may take (default:\n"
          "                    on a terminal 24 where COLORTERM says truecolor or 24bit,\n"
          "                    256 where TERM names 256 colours, else 16; elsewhere 16)\n"
          "  --symbols SETS    what cells are drawn with, names joined by , or +: ramp\n"
          "                    (density characters in two colours), half (half blocks),\n"
          "                    quad (quadrants), eighths (lower eighths, left quarters),\n"
          "                    block (half+quad+eighths), shade (light, medium, dark\n"
          "                    shades; 16 colours), sextant (2 x 3 blocks, where the font\n"
          "                    has them), ascii, line (box-drawing lines), all (all but\n"
          "                    sextant). Default: block at 256 and 24, block+shade at 16\n"
          "                    on a terminal; ramp for 16 colours elsewhere\n"
          "  --palette P       the 16 colours that depth 16 chooses from: console (the\n"
          "                    default off a terminal), xterm, vga, terminal (asked of\n"
          "                    the terminal, the default on one), or a FILE of 16 lines\n"
          "                    #RRGGBB or R G B\n"
          "  --dither KIND     none, ordered2, ordered4, ordered8, random, diffuse\n"
          "                    (default: ordered4 for the ramp, none for other symbols)\n"
          "  --colours KIND    pair (two colours a cell, the default), ink (one on black;\n"
          "                    the ramp only)\n"
          "  --raw WxH         standard input holds raw RGB frames of W x H pixels\n"
          "  --fps N           frames a second of --raw input (default 25)\n"
          "  --font FILE       PSF console font of png output (default: the built-in\n"
          "                    8 x 8 cell font)\n"
          "  --help            this text\n"
          "  --version         the version\n"
          "\n"
          "Exit status 0 when every file was shown; 1 when a file could not be read or\n"
          "decoded (each is named, the others still shown), raw input ended inside a\n"
          "frame, or the output could not be written; 2 on a bad option or value.\n"
          "Ctrl-C, SIGTERM and SIGHUP end it by that signal (130, 143, 129) with the\n"
          "terminal given back and no -o file left; SIGQUIT (131) gives the terminal back\n"
          "too; a closed pipe ends it quietly by SIGPIPE (141).\n");
}

// "WxH" with both 1..limit, in decimal digits alone (strtol would also take leading blanks
// and signs); false otherwise.
static bool parse_size(const char *s, int limit, int *w, int *h) {
  char *end = nullptr;
  errno = 0;
  if (!isdigit((unsigned char)*s)) return false;
  long a = strtol(s, &end, 10);
  if (errno || (*end != 'x' && *end != 'X') || a < 1 || a > limit) return false;
  const char *t = end + 1;
  if (!isdigit((unsigned char)*t)) return false;
  long b = strtol(t, &end, 10);
  if (errno || *end || b < 1 || b > limit) return false;
  *w = (int)a;
  *h = (int)b;
  return true;
}

// Standard output is the controlling terminal.
static bool out_terminal = false;

// ---- the terminal ------------------------------------------------------------------------

// The terminal's size in cells and the shape of a cell (height / width; 2 when the terminal
// does not say). False when standard output is not a terminal.
static bool terminal_size(int *cols, int *rows, double *cell_shape) {
  if (!isatty(1)) return false;
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  *cell_shape = 2.0;
  if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0)
    *cell_shape = ((double)ws.ws_ypixel / ws.ws_row) / ((double)ws.ws_xpixel / ws.ws_col);
  return true;
}

// The cells of a w x h picture: as asked, or the largest that fit the terminal (one row kept
// for the prompt) with the picture's shape, or 80 x 40 for text elsewhere; a PNG's square
// cells keep the picture's shape within 80 x 80.
static void picture_cells(const Options &o, int w, int h, int *cols, int *rows) {
  if (o.columns > 0) {
    *cols = o.columns;
    *rows = o.rows;
    return;
  }
  int tc, tr;
  double shape;
  if (o.format == FORMAT_PNG) {
    // Square cells: the picture's own shape within 80 x 80.
    tc = 80;
    tr = 80;
    shape = 1.0;
  } else if (o.output || !terminal_size(&tc, &tr, &shape)) {
    *cols = 80;
    *rows = 40;
    return;
  } else {
    tr = tr > 1 ? tr - 1 : 1;
  }
  const double aspect = (double)w / h * shape;  // columns per row
  int c = tc, r = (int)(c / aspect + 0.5);
  if (r > tr) {
    r = tr;
    c = (int)(r * aspect + 0.5);
  }
  *cols = c < 1 ? 1 : c > tc ? tc : c;
  *rows = r < 1 ? 1 : r;
}

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// Playing on a terminal: keys read one at a time, the cursor hidden (both undone on every
// exit path by the terminal session).
static bool playing = false;

static void play_begin(void) {
  if (playing) return;
  tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 1);
  tmterm_set_mode(TMTERM_RAW_INPUT, 1);
  playing = true;
}

static void play_end(void) {
  if (!playing) return;
  tmterm_set_mode(TMTERM_RAW_INPUT, 0);
  if (!out_terminal) tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 0);
  playing = false;
}

// What ends a playback: q (or Q, or Escape) typed, or a quit request (Ctrl-C, SIGTERM).
static bool stop_requested(void) {
  const bool quit = view_take_quit();
  const int fd = tmterm_fd();
  unsigned char c;
  while (fd >= 0 && read(fd, &c, 1) == 1)
    if (c == 'q' || c == 'Q' || c == 27) return true;
  return quit;
}

// Waits until the monotonic clock reads `until`, looking at the keys every 10 ms; false when
// the playback is to stop.
static bool wait_until(double until) {
  for (;;) {
    if (stop_requested()) return false;
    double left = until - now_s();
    if (left <= 0) return true;
    if (left > 0.01) left = 0.01;
    struct timespec nap = {0, (long)(left * 1e9)};
    nanosleep(&nap, nullptr);
  }
}

// Shows one frame of a playback in place: the second and later frames start by moving the
// cursor back up over the one before.
static void play_frame(const TmCanvas *cv, int format, int index) {
  if (index > 0) {
    char up[32];
    int n = snprintf(up, sizeof up, "\r\x1b[%dA", tm_canvas_height(cv));
    view_output_write(up, (size_t)n);
  }
  view_output_canvas(cv, format);
}

// ---- pictures ----------------------------------------------------------------------------

static TmCanvas *make_canvas(const Options &o, int cols, int rows) {
  TmCanvas *cv = tm_canvas_create(cols, rows);
  if (!cv) return nullptr;
  tm_canvas_option(cv, o.colours);
  tm_canvas_option(cv, o.dither);
  tm_canvas_option(cv, TM_SAMPLE_AREA);
  // The fit on as many threads as the processors this process may use, which gives the cells
  // one thread would. Asked before the mode, so that the room for them is taken once.
  if (tm_canvas_set_threads(cv, 0) != 0 || view_mode_apply(cv, &o.mode, o.dither) != 0) {
    tm_canvas_free(cv);
    return nullptr;
  }
  return cv;
}

// Reads a whole file (or standard input for "-"). Null with errno set on failure.
static unsigned char *read_file(const char *path, size_t *size) {
  const bool in = strcmp(path, "-") == 0;
  int fd = in ? 0 : open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (!in && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  size_t cap = 1 << 16, len = 0;
  unsigned char *buf = (unsigned char *)malloc(cap);
  for (;;) {
    if (!buf) break;
    if (len == cap) {
      // The decoder takes at most 2 GiB.
      unsigned char *more =
          cap < ((size_t)1 << 31) ? (unsigned char *)realloc(buf, cap * 2) : nullptr;
      if (!more) {
        free(buf);
        buf = nullptr;
        errno = EFBIG;
        break;
      }
      buf = more;
      cap *= 2;
    }
    if (!view_wait_fd(fd, POLLIN)) {
      free(buf);
      buf = nullptr;
      errno = EINTR;
      break;
    }
    ssize_t n = read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      free(buf);
      buf = nullptr;
      errno = e;
      break;
    }
    if (n == 0) break;
    len += (size_t)n;
  }
  if (!in) close(fd);
  *size = len;
  return buf;
}

// Writes the canvas's cells as a PNG picture drawn with the font, each cell stretched by a
// whole factor along its shorter side to be as near to square as whole factors get.
// False after a message when memory is short.
static bool write_png(const TmCanvas *cv, const CellFont *font) {
  RgbImage cells = {0, 0, nullptr}, big = {0, 0, nullptr};
  int fx = 1, fy = 1;
  bool ok = true;
  if (font->width < font->height)
    fx = (font->height + font->width / 2) / font->width;
  else if (font->height < font->width)
    fy = (font->width + font->height / 2) / font->height;
  if (view_mode_render(cv, font, &cells) != 0 || cellpng_scale_up(&cells, fx, fy, &big) != 0) {
    fprintf(stderr, "%s: out of memory for the PNG picture\n", program);
    ok = false;
  } else {
    view_output_png(&big);
    view_output_shown();
  }
  cellpng_image_free(&big);
  cellpng_image_free(&cells);
  return ok;
}

// Converts and writes one picture file. Returns false (after a message naming it) when it
// cannot be read or decoded; a quit request ends it quietly wherever it has got to.
static bool show_file(const Options &o, const char *path, CellFont *font) {
  const char *name = strcmp(path, "-") == 0 ? "standard input" : path;
  size_t size = 0;
  unsigned char *bytes = read_file(path, &size);
  if (!bytes) {
    if (!view_quitting())
      fprintf(stderr, "%s: %s: cannot read: %s\n", program, name, strerror(errno));
    return false;
  }
  // The cells follow from the picture's own size, and the pixels to decode from the cells.
  int cols = 0, rows = 0, own_w, own_h, least_w = 0, least_h = 0;
  if (view_picture_size(bytes, size, &own_w, &own_h) == 0) {
    picture_cells(o, own_w, own_h, &cols, &rows);
    view_pixels_for_mode(cols, rows, o.mode.symbols, own_w, own_h, &least_w, &least_h);
  }
  ViewPicture pic;
  const char *why = "";
  const int decoded =
      view_picture_decode(bytes, size, VIEW_MAX_PIXELS, least_w, least_h, &pic, &why);
  free(bytes);
  if (decoded != 0) {
    fprintf(stderr, "%s: %s: %s\n", program, name, why);
    return false;
  }
  if (cols == 0) picture_cells(o, pic.width, pic.height, &cols, &rows);
  TmCanvas *cv = make_canvas(o, cols, rows);
  SurfaceDesc *desc = tm_surface_create(32, pic.width, pic.height, pic.width * 4, 0xFFu, 0xFF00u,
                                        0xFF0000u, pic.has_alpha ? 0xFF000000u : 0u);
  bool ok = cv && desc;
  if (!ok) fprintf(stderr, "%s: %s: out of memory\n", program, name);
  const size_t frame_bytes = (size_t)pic.width * pic.height * 4;
  if (view_quitting()) {
    // Decoding a large picture takes a while: a quit meanwhile shows nothing of it.
  } else if (ok && o.format == FORMAT_PNG) {
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, desc, pic.rgba);
    ok = write_png(cv, font);
  } else if (ok) {
    // An animation plays on a terminal; anywhere else its first frame stands for it.
    const bool play = pic.frame_count > 1 && !o.output && isatty(1) &&
                      (o.format == TM_EXPORT_ANSI || o.format == TM_EXPORT_TRUECOLOUR);
    if (!play) {
      tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, desc, pic.rgba);
      view_output_canvas(cv, o.format);
      view_output_shown();
    } else {
      play_begin();
      double due = now_s();
      for (int shown = 0;; ++shown) {
        const int k = shown % pic.frame_count;
        // Each frame whole: transparent cells show the frame's own background, not the last.
        tm_canvas_clear(cv);
        tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, desc, pic.rgba + frame_bytes * k);
        play_frame(cv, o.format, shown);
        view_output_shown();
        due += pic.delay_ms[k] / 1000.0;
        if (view_output_failed() || !wait_until(due)) break;
      }
      play_end();
    }
  }
  tm_surface_free(desc);
  tm_canvas_free(cv);
  view_picture_free(&pic);
  return ok;
}

// Reads whole frames of rgb24 from standard input and shows each, paced to o.fps. Returns
// false when the input ends inside a frame or cannot be read.
static bool show_raw(const Options &o) {
  const int w = o.raw_width, h = o.raw_height;
  const size_t frame_bytes = (size_t)w * h * 3;
  int cols, rows;
  picture_cells(o, w, h, &cols, &rows);
  unsigned char *frame = (unsigned char *)malloc(frame_bytes);
  TmCanvas *cv = make_canvas(o, cols, rows);
  SurfaceDesc *desc = tm_surface_create(24, w, h, w * 3, 0xFFu, 0xFF00u, 0xFF0000u, 0u);
  bool ok = frame && cv && desc;
  if (!ok) fprintf(stderr, "%s: standard input: out of memory for %d x %d frames\n", program, w, h);
  const bool on_terminal =
      !o.output && isatty(1) && (o.format == TM_EXPORT_ANSI || o.format == TM_EXPORT_TRUECOLOUR);
  if (on_terminal) play_begin();
  const double start = now_s();
  for (int k = 0; ok; ++k) {
    size_t got = 0;
    bool stopped = false;
    while (got < frame_bytes) {
      // A quit, or q typed during a playback, ends a wait for the next frame.
      stopped = !view_wait_fd(0, POLLIN) || (playing && stop_requested());
      if (stopped) break;
      ssize_t n = read(0, frame + got, frame_bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) {
          fprintf(stderr, "%s: standard input: cannot read: %s\n", program, strerror(errno));
          ok = false;
        }
        break;
      }
      got += (size_t)n;
    }
    if (got < frame_bytes) {
      if (ok && got > 0 && !stopped) {
        fprintf(stderr, "%s: standard input: ends %zu bytes into a frame of %d x %d (%zu bytes)\n",
                program, got, w, h, frame_bytes);
        ok = false;
      }
      break;
    }
    tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, desc, frame);
    if (on_terminal)
      play_frame(cv, o.format, k);
    else
      view_output_canvas(cv, o.format);
    view_output_shown();
    if (view_output_failed()) break;
    if (on_terminal ? !wait_until(start + (k + 1) / o.fps) : false) break;
  }
  if (on_terminal) play_end();
  tm_surface_free(desc);
  tm_canvas_free(cv);
  free(frame);
  return ok;
}

// ---- the end -----------------------------------------------------------------------------

// Ends a run that a quit request or a reader gone from standard output cut short, by its
// signal with the default action, as a shell expects of any program (130 for Ctrl-C, 143 for
// SIGTERM, 129 for SIGHUP, 141 for SIGPIPE), quietly; returns when neither came. On a
// terminal, the rest of a picture cut short that the terminal has not read yet is dropped (as
// the terminal's own Ctrl-C drops it), so that a terminal that is not reading gets what sets it
// right at once: CAN and SGR 0 for a sequence or a colour cut short, and a new line. Then the
// terminal is given back.
static void end_cut_short(const Options &o) {
  if (!view_quitting() && view_output_error() != EPIPE) return;
  if (!o.output && view_output_error() == EINTR && isatty(1)) {
    static const char RIGHT[] = "\x18\x1b[0m\n";
    tcflush(1, TCOFLUSH);
    struct pollfd p = {1, POLLOUT, 0};
    if (poll(&p, 1, 300) > 0 && write(1, RIGHT, sizeof RIGHT - 1) < 0) {
      // Nothing more to do for a terminal that takes nothing.
    }
  }
  if (view_quitting()) tmterm_exit_on_quit_signal();
  // A pipe is never the terminal: the session holds nothing to give back.
  fflush(nullptr);
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

// ---- command line ------------------------------------------------------------------------

static bool pick(const char *arg, const char *const names[], const int codes[], int n, int *code) {
  for (int k = 0; k < n; ++k)
    if (strcmp(arg, names[k]) == 0) {
      *code = codes[k];
      return true;
    }
  return false;
}

int main(int argc, char **argv) {
  Options o;
  memset(&o, 0, sizeof o);
  o.format = TM_EXPORT_ANSI;
  o.dither = TM_DITHER_ORDERED4;
  o.colours = TM_COLOURS_PAIR;
  o.fps = 25;
  o.font = nullptr;  // the built-in cell font: a PNG needs no font file where the viewer runs

  view_mode_defaults(&o.mode);
  enum {
    O_SIZE = 1000,
    O_FORMAT,
    O_DITHER,
    O_COLOURS,
    O_RAW,
    O_FPS,
    O_FONT,
    O_DEPTH,
    O_SYMBOLS,
    O_PALETTE,
    O_HELP,
    O_VERSION
  };
  static const struct option longs[] = {
      {"size", required_argument, nullptr, O_SIZE},
      {"format", required_argument, nullptr, O_FORMAT},
      {"dither", required_argument, nullptr, O_DITHER},
      {"colours", required_argument, nullptr, O_COLOURS},
      {"raw", required_argument, nullptr, O_RAW},
      {"fps", required_argument, nullptr, O_FPS},
      {"font", required_argument, nullptr, O_FONT},
      {"depth", required_argument, nullptr, O_DEPTH},
      {"symbols", required_argument, nullptr, O_SYMBOLS},
      {"palette", required_argument, nullptr, O_PALETTE},
      {"help", no_argument, nullptr, O_HELP},
      {"version", no_argument, nullptr, O_VERSION},
      {"colors", required_argument, nullptr, O_COLOURS},
      {nullptr, 0, nullptr, 0},
  };
  static const char *const FORMATS[] = {"ansi", "truecolour", "truecolor", "text", "html", "png"};
  static const int FORMAT_CODES[] = {TM_EXPORT_ANSI, TM_EXPORT_TRUECOLOUR, TM_EXPORT_TRUECOLOUR,
                                     TM_EXPORT_TEXT, TM_EXPORT_HTML,       FORMAT_PNG};
  static const char *const DITHERS[] = {"none",     "ordered2", "ordered4",
                                        "ordered8", "random",   "diffuse"};
  static const int DITHER_CODES[] = {TM_DITHER_NONE,     TM_DITHER_ORDERED2, TM_DITHER_ORDERED4,
                                     TM_DITHER_ORDERED8, TM_DITHER_RANDOM,   TM_DITHER_DIFFUSE};
  bool dither_given = false;
  static const char *const COLOURS[] = {"pair", "ink"};
  static const int COLOUR_CODES[] = {TM_COLOURS_PAIR, TM_COLOURS_INK};

  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "o:", longs, nullptr)) != -1;) {
    bool good = true;
    switch (c) {
      case O_SIZE:
        // Each side at most 32767 and the whole within a canvas.
        good = parse_size(optarg, 32767, &o.columns, &o.rows) &&
               (long long)o.columns * o.rows <= TM_CANVAS_MAX_CELLS;
        break;
      case O_FORMAT: good = pick(optarg, FORMATS, FORMAT_CODES, 6, &o.format); break;
      case O_DITHER:
        good = pick(optarg, DITHERS, DITHER_CODES, 6, &o.dither);
        dither_given = true;
        break;
      case O_COLOURS: good = pick(optarg, COLOURS, COLOUR_CODES, 2, &o.colours); break;
      case O_RAW:
        good = parse_size(optarg, 65535, &o.raw_width, &o.raw_height) &&
               (long long)o.raw_width * o.raw_height <= VIEW_MAX_PIXELS;
        break;
      case O_FPS: {
        char *end = nullptr;
        o.fps = strtod(optarg, &end);
        good = end != optarg && !*end && o.fps >= 0.01 && o.fps <= 1000;
        break;
      }
      case O_FONT: o.font = optarg; break;
      case O_DEPTH:
      case O_SYMBOLS:
      case O_PALETTE: {
        const char *why = nullptr;
        good = view_mode_option(&o.mode, longs[c - O_SIZE].name, optarg, &why) == 0;
        if (!good && why) {
          fprintf(stderr, "%s: --%s %s: %s\n", program, longs[c - O_SIZE].name, optarg, why);
          return 2;
        }
        break;
      }
      case 'o': o.output = optarg; break;
      case O_HELP: usage(stdout); return 0;
      case O_VERSION: printf("textmode-view %s\n", QM_VERSION); return 0;
      default:
        fprintf(stderr, "%s: unknown option or missing value: %s\n", program, argv[optind - 1]);
        usage(stderr);
        return 2;
    }
    if (!good) {
      // The options with values come first in longs, in the order of their codes.
      const char *name = c == 'o' ? "o" : longs[c - O_SIZE].name;
      fprintf(stderr, "%s: bad value for --%s: '%s'\n", program, name, optarg);
      return 2;
    }
  }
  const int files = argc - optind;
  if (files < 1) {
    fprintf(stderr, "%s: no FILE given\n", program);
    usage(stderr);
    return 2;
  }
  if (o.raw_width && (files != 1 || strcmp(argv[optind], "-") != 0)) {
    fprintf(stderr, "%s: --raw reads standard input alone: give - as the only FILE\n", program);
    return 2;
  }
  if (o.format == FORMAT_PNG && (!o.output || files != 1 || o.raw_width)) {
    fprintf(stderr, "%s: --format png writes one picture to the file named by -o\n", program);
    return 2;
  }

  CellFont font;
  memset(&font, 0, sizeof font);
  if (o.format == FORMAT_PNG &&
      (o.font ? cellpng_font_load(o.font, &font) : cellpng_font_builtin(&font)) != 0) {
    fprintf(stderr, "%s: %s: cannot read this console font\n", program,
            o.font ? o.font : "the built-in cell font (out of memory)");
    return 1;
  }
  // The terminal session turns SIGINT, SIGTERM and SIGHUP into quit requests, which end the
  // program by their signal after the terminal has been set right (end_cut_short); SIGQUIT and
  // a crash give the terminal back before the signal ends it. A reader of standard output that
  // goes away shows as EPIPE, answered the same quiet way.
  tmterm_install();
  signal(SIGPIPE, SIG_IGN);
  if (!view_output_open(o.output)) {
    cellpng_font_free(&font);
    tmterm_exit_on_quit_signal();  // a quit while a pipe waited for its reader
    return 1;
  }
  out_terminal = !o.output && isatty(1) && tcgetsid(1) >= 0;
  view_mode_settle(&o.mode, out_terminal && o.format != FORMAT_PNG);
  if (o.mode.palette_kind == VIEW_PALETTE_TERMINAL) view_mode_ask_terminal(&o.mode);
  if (!dither_given) o.dither = view_mode_dither(&o.mode);
  // Drawn with the cursor hidden: it does not run over a picture that a slow terminal shows
  // bit by bit, and the session, holding the terminal, resets its colours and shows the cursor
  // however the program ends (a second Ctrl-C, SIGQUIT, a crash).
  if (out_terminal) tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 1);
  bool all = true;
  if (o.raw_width) {
    all = show_raw(o);
  } else {
    // Once the output has failed (or its reader has gone) nothing more can be shown.
    for (int k = optind; k < argc && !view_quitting() && !view_output_failed(); ++k)
      all = show_file(o, argv[k], &font) && all;
  }
  const bool written = view_output_close();
  cellpng_font_free(&font);
  end_cut_short(o);
  if (out_terminal) tmterm_set_mode(TMTERM_CURSOR_HIDDEN, 0);
  return all && written ? 0 : 1;
}
