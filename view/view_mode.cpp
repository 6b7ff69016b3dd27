// view_mode.cpp -- the viewer's picture modes: colour depth, symbol sets, palette and dither,
// from the command line and the terminal, set on a canvas.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cellpng/cellpng.h"
#include "textmode/textmode.h"
#include "textmode/tm_term.h"
#include "view/view_local.h"

static const struct {
  const char *name;
  uint32_t sets;
} SYMBOL_NAMES[] = {
    {"ramp", TM_SYMBOLS_RAMP},     {"half", TM_SYMBOLS_HALF},
    {"quad", TM_SYMBOLS_QUAD},     {"eighths", TM_SYMBOLS_EIGHTHS},
    {"shade", TM_SYMBOLS_SHADE},   {"sextant", TM_SYMBOLS_SEXTANT},
    {"ascii", TM_SYMBOLS_ASCII},   {"line", TM_SYMBOLS_LINE},
    {"block", VIEW_SYMBOLS_BLOCK}, {"all", TM_SYMBOLS_ALL & ~(uint32_t)TM_SYMBOLS_SEXTANT},
};

void view_mode_defaults(ViewMode *m) {
  memset(m, 0, sizeof *m);
  m->palette_kind = VIEW_PALETTE_DEFAULT;
}

// "a,b+c": each name one of SYMBOL_NAMES.
static bool parse_symbols(const char *arg, uint32_t *sets) {
  uint32_t s = 0;
  const char *p = arg;
  while (*p) {
    const size_t n = strcspn(p, ",+");
    bool found = false;
    for (const auto &e : SYMBOL_NAMES)
      if (strlen(e.name) == n && strncmp(p, e.name, n) == 0) {
        s |= e.sets;
        found = true;
      }
    if (!found) return false;
    p += n;
    if (*p) {
      ++p;
      if (!*p) return false;
    }
  }
  if (!s) return false;
  *sets = s;
  return true;
}

// A palette file: 16 colours, one a line, as #RRGGBB, RRGGBB or "R G B" (0..255), in the
// terminal's order; blank lines and lines starting with # followed by a space are skipped.
static bool read_palette_file(const char *path, uint8_t rgb[48], const char **why) {
  FILE *f = fopen(path, "r");
  if (!f) {
    *why = strerror(errno);
    return false;
  }
  char line[256];
  int n = 0;
  bool good = true;
  while (good && fgets(line, sizeof line, f)) {
    char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\n' || *p == '\r' || *p == 0 || (p[0] == '#' && (p[1] == ' ' || p[1] == '\n')))
      continue;
    if (n == 16) {
      good = false;
      break;
    }
    unsigned r, g, b;
    char tail;
    const char *hex = *p == '#' ? p + 1 : p;
    if (strspn(hex, "0123456789abcdefABCDEF") == 6 && sscanf(hex, "%2x%2x%2x", &r, &g, &b) == 3 &&
        (hex[6] == 0 || hex[6] == '\n' || hex[6] == '\r' || hex[6] == ' ')) {
    } else if (sscanf(p, "%u %u %u %c", &r, &g, &b, &tail) != 3 || r > 255 || g > 255 || b > 255) {
      good = false;
      break;
    }
    rgb[3 * n] = (uint8_t)r;
    rgb[3 * n + 1] = (uint8_t)g;
    rgb[3 * n + 2] = (uint8_t)b;
    ++n;
  }
  fclose(f);
  if (!good || n != 16) {
    *why = "not 16 colours, one a line (#RRGGBB or R G B)";
    return false;
  }
  return true;
}

int view_mode_option(ViewMode *m, const char *option, const char *arg, const char **why) {
  *why = nullptr;
  if (strcmp(option, "depth") == 0) {
    if (strcmp(arg, "16") == 0)
      m->depth = 16;
    else if (strcmp(arg, "256") == 0)
      m->depth = 256;
    else if (strcmp(arg, "24") == 0 || strcmp(arg, "truecolour") == 0 ||
             strcmp(arg, "truecolor") == 0)
      m->depth = 24;
    else
      return -1;
    return 0;
  }
  if (strcmp(option, "symbols") == 0) return parse_symbols(arg, &m->symbols) ? 0 : -1;
  if (strcmp(option, "palette") == 0) {
    static const struct {
      const char *name;
      int kind;
    } P[] = {{"console", TM_PALETTE_CONSOLE},
             {"xterm", TM_PALETTE_XTERM},
             {"vga", TM_PALETTE_VGA},
             {"linux", TM_PALETTE_VGA},
             {"terminal", VIEW_PALETTE_TERMINAL}};
    for (const auto &p : P)
      if (strcmp(arg, p.name) == 0) {
        m->palette_kind = p.kind;
        if (p.kind != VIEW_PALETTE_TERMINAL) tm_palette_builtin(p.kind, m->palette);
        return 0;
      }
    if (!read_palette_file(arg, m->palette, why)) return -1;
    m->palette_kind = VIEW_PALETTE_FILE;
    return 0;
  }
  return -1;
}

// The depth the terminal shows: 24-bit where COLORTERM says truecolor or 24bit, as the show
// decides; 256 where TERM names a 256-colour terminal; else 16.
static int terminal_depth(void) {
  const char *ct = getenv("COLORTERM");
  if (ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0)) return 24;
  const char *term = getenv("TERM");
  if (term && strstr(term, "256color")) return 256;
  return 16;
}

void view_mode_settle(ViewMode *m, bool to_terminal) {
  const bool given = m->depth || m->symbols || m->palette_kind != VIEW_PALETTE_DEFAULT;
  if (!given && !to_terminal) {
    // Text for files and pipes stays as it always was: the density ramp in the console's 16.
    m->depth = 16;
    m->symbols = TM_SYMBOLS_RAMP;
    tm_palette_builtin(TM_PALETTE_CONSOLE, m->palette);
    return;
  }
  if (!m->depth) m->depth = to_terminal ? terminal_depth() : 24;
  if (m->palette_kind == VIEW_PALETTE_DEFAULT) {
    // A terminal is asked for its own 16 colours; a file gets the console's.
    m->palette_kind =
        to_terminal && m->depth == 16 ? (int)VIEW_PALETTE_TERMINAL : (int)TM_PALETTE_CONSOLE;
    tm_palette_builtin(TM_PALETTE_CONSOLE, m->palette);
  }
  // What measures best at each depth in the terminal benchmark (bench/fidelity.py).
  if (!m->symbols)
    m->symbols =
        m->depth == 16 ? VIEW_SYMBOLS_BLOCK | (uint32_t)TM_SYMBOLS_SHADE : VIEW_SYMBOLS_BLOCK;
}

void view_mode_ask_terminal(ViewMode *m) {
  tm_palette_builtin(TM_PALETTE_XTERM, m->palette);
  tmterm_palette(m->palette);
}

int view_mode_dither(const ViewMode *m) {
  if (m->depth == 16 && m->symbols == TM_SYMBOLS_RAMP) return TM_DITHER_ORDERED4;
  // Measured: at 256 and 16 colours the symbols alone keep shape and colour best; ordered
  // dither and diffusion both cost SSIM (bench/fidelity.py).
  return TM_DITHER_NONE;
}

int view_mode_apply(TmCanvas *cv, const ViewMode *m, int dither) {
  if (tm_canvas_set_palette(cv, m->palette) != 0) return -1;
  if (tm_canvas_set_symbols(cv, m->symbols) != 0) return -1;
  if (tm_canvas_set_depth(cv, m->depth) != 0) return -1;
  return tm_canvas_set_dither(cv, dither);
}

int view_mode_render(const TmCanvas *cv, const CellFont *font, RgbImage *out) {
  const int cols = tm_canvas_width(cv), rows = tm_canvas_height(cv);
  if (tm_canvas_get_depth(cv) == 16 && tm_canvas_get_symbols(cv) == TM_SYMBOLS_RAMP)
    return cellpng_render_cells(font, cols, rows, tm_canvas_characters(cv),
                                tm_canvas_attributes(cv), out);
  const size_t cells = (size_t)cols * (size_t)rows;
  uint32_t *sym = (uint32_t *)malloc(cells * sizeof(uint32_t) * 3);
  if (!sym) {
    out->width = out->height = 0;
    out->rgb = nullptr;
    return -1;
  }
  uint32_t *fg = sym + cells, *bg = sym + 2 * cells;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      TmCell c;
      tm_canvas_cell(cv, x, y, &c);
      const size_t i = (size_t)y * (size_t)cols + (size_t)x;
      sym[i] = c.symbol;
      fg[i] = c.fg;
      bg[i] = c.bg;
    }
  const int r = cellpng_render_symbols(font, cols, rows, sym, fg, bg, out);
  free(sym);
  return r;
}
