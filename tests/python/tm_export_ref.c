// tm_export_ref.c -- the C library's export of raw RGB or RGBA pixels, for comparing the Python
// module with: tm_export_ref pixels.raw width height channels columns rows format [name=value...]
//   format   ansi | truecolour | text | html, with +cp437 for code page 437 bytes
//   names    colours=pair|ink  sample=area|centre
//            dither=none|ordered2|ordered4|ordered8|random|diffuse  seed=state
//            rect=x0,y0,x1,y1  depth=16|256|24  symbols=set+set...  palette=console|xterm|vga
// Writes the export to standard output and the canvas's generator state afterwards to standard
// error; exits 2 on bad arguments, 1 when the library refuses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "textmode/textmode.h"

struct Name {
  const char *name;
  int code;
};

// The option codes by name, as the library's header documents them.
static const struct Name names[] = {{"colours=pair", TM_COLOURS_PAIR},
                                    {"colours=ink", TM_COLOURS_INK},
                                    {"sample=area", TM_SAMPLE_AREA},
                                    {"sample=centre", TM_SAMPLE_CENTRE}};
static const struct Name dithers[] = {
    {"none", TM_DITHER_NONE},         {"ordered2", TM_DITHER_ORDERED2},
    {"ordered4", TM_DITHER_ORDERED4}, {"ordered8", TM_DITHER_ORDERED8},
    {"random", TM_DITHER_RANDOM},     {"diffuse", TM_DITHER_DIFFUSE}};
static const struct Name symbol_sets[] = {
    {"ramp", TM_SYMBOLS_RAMP},       {"half", TM_SYMBOLS_HALF},   {"quad", TM_SYMBOLS_QUAD},
    {"eighths", TM_SYMBOLS_EIGHTHS}, {"shade", TM_SYMBOLS_SHADE}, {"sextant", TM_SYMBOLS_SEXTANT},
    {"ascii", TM_SYMBOLS_ASCII},     {"line", TM_SYMBOLS_LINE},   {"all", TM_SYMBOLS_ALL}};
static const struct Name palettes[] = {
    {"console", TM_PALETTE_CONSOLE}, {"xterm", TM_PALETTE_XTERM}, {"vga", TM_PALETTE_VGA}};
static const struct Name formats[] = {{"ansi", TM_EXPORT_ANSI},
                                      {"truecolour", TM_EXPORT_TRUECOLOUR},
                                      {"text", TM_EXPORT_TEXT},
                                      {"html", TM_EXPORT_HTML}};

static int usage(const char *why) {
  fprintf(stderr, "tm_export_ref: %s\n", why);
  return 2;
}

// The code of the name of len bytes in a table of n, or -1.
static int lookup(const struct Name *table, size_t n, const char *name, size_t len) {
  for (size_t i = 0; i < n; ++i)
    if (strlen(table[i].name) == len && strncmp(table[i].name, name, len) == 0)
      return table[i].code;
  return -1;
}

// One name=value argument applied to the canvas (rect into x0..y1); 0, or -1 when unknown.
static int apply(TmCanvas *cv, const char *arg, int *x0, int *y0, int *x1, int *y1) {
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(arg, names[i].name) == 0) {
      tm_canvas_option(cv, names[i].code);
      return 0;
    }
  }
  const char *v = strchr(arg, '=');
  if (!v) return -1;
  ++v;
  if (strncmp(arg, "dither=", 7) == 0) {
    int code = lookup(dithers, sizeof dithers / sizeof dithers[0], v, strlen(v));
    return code < 0 ? -1 : tm_canvas_set_dither(cv, code);
  }
  if (strncmp(arg, "seed=", 5) == 0) {
    tm_canvas_seed(cv, (uint32_t)strtoul(v, NULL, 10));
    return 0;
  }
  if (strncmp(arg, "rect=", 5) == 0) return sscanf(v, "%d,%d,%d,%d", x0, y0, x1, y1) == 4 ? 0 : -1;
  if (strncmp(arg, "depth=", 6) == 0) return tm_canvas_set_depth(cv, atoi(v));
  if (strncmp(arg, "symbols=", 8) == 0) {
    uint32_t sets = 0;
    while (*v) {
      size_t len = strcspn(v, "+");
      int code = lookup(symbol_sets, sizeof symbol_sets / sizeof symbol_sets[0], v, len);
      if (code < 0) return -1;
      sets |= (uint32_t)code;
      v += len + (v[len] == '+');
    }
    return tm_canvas_set_symbols(cv, sets);
  }
  if (strncmp(arg, "palette=", 8) == 0) {
    uint8_t rgb[48];
    int code = lookup(palettes, sizeof palettes / sizeof palettes[0], v, strlen(v));
    if (code < 0 || tm_palette_builtin(code, rgb) < 0) return -1;
    return tm_canvas_set_palette(cv, rgb);
  }
  return -1;
}

int main(int argc, char **argv) {
  if (argc < 8)
    return usage("pixels.raw width height channels columns rows format [name=value...]");
  const int width = atoi(argv[2]), height = atoi(argv[3]), channels = atoi(argv[4]);
  const int columns = atoi(argv[5]), rows = atoi(argv[6]);
  if (width < 1 || height < 1 || (channels != 3 && channels != 4)) return usage("bad picture size");

  int format = -1;
  char fname[32];
  snprintf(fname, sizeof fname, "%s", argv[7]);
  char *plus = strchr(fname, '+');
  int cp437 = 0;
  if (plus) {
    if (strcmp(plus, "+cp437") != 0) return usage("bad format flag");
    *plus = 0;
    cp437 = TM_EXPORT_CP437;
  }
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i)
    if (strcmp(fname, formats[i].name) == 0) format = formats[i].code | cp437;
  if (format < 0) return usage("bad format");

  const size_t size = (size_t)width * (size_t)height * (size_t)channels;
  unsigned char *pixels = (unsigned char *)malloc(size);
  FILE *f = fopen(argv[1], "rb");
  if (!pixels || !f || fread(pixels, 1, size, f) != size) return usage("cannot read the pixels");
  fclose(f);

  TmCanvas *cv = tm_canvas_create(columns, rows);
  if (!cv) return 1;
  int x0 = 0, y0 = 0, x1 = columns - 1, y1 = rows - 1;
  for (int a = 8; a < argc; ++a)
    if (apply(cv, argv[a], &x0, &y0, &x1, &y1) < 0) return usage(argv[a]);

  // R, G, B (, A) bytes in memory: the low bytes of each pixel's little-endian value.
  SurfaceDesc *desc =
      tm_surface_create((unsigned)channels * 8u, width, height, width * channels, 0xFFu, 0xFF00u,
                        0xFF0000u, channels == 4 ? 0xFF000000u : 0u);
  if (!desc) return 1;
  tm_canvas_convert(cv, x0, y0, x1, y1, desc, pixels);
  const int r = tm_canvas_write_fd(cv, format, 1);
  fprintf(stderr, "%lu\n", (unsigned long)tm_canvas_rand_state(cv));
  tm_surface_free(desc);
  tm_canvas_free(cv);
  free(pixels);
  return r == 0 ? 0 : 1;
}
