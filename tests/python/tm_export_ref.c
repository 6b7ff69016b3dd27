// tm_export_ref.c -- the C library's export of raw RGB or RGBA pixels, for comparing the Python
// module with: tm_export_ref pixels.raw width height channels columns rows format [name=value...]
//   format   ansi | truecolour | text | html, with +cp437 for code page 437 bytes
//   names    colours=pair|ink  sample=area|centre
//            dither=none|ordered2|ordered4|ordered8|random  seed=state  rect=x0,y0,x1,y1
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
static const struct Name names[] = {
    {"colours=pair", TM_COLOURS_PAIR},       {"colours=ink", TM_COLOURS_INK},
    {"sample=area", TM_SAMPLE_AREA},         {"sample=centre", TM_SAMPLE_CENTRE},
    {"dither=none", TM_DITHER_NONE},         {"dither=ordered2", TM_DITHER_ORDERED2},
    {"dither=ordered4", TM_DITHER_ORDERED4}, {"dither=ordered8", TM_DITHER_ORDERED8},
    {"dither=random", TM_DITHER_RANDOM}};
static const struct Name formats[] = {{"ansi", TM_EXPORT_ANSI},
                                      {"truecolour", TM_EXPORT_TRUECOLOUR},
                                      {"text", TM_EXPORT_TEXT},
                                      {"html", TM_EXPORT_HTML}};

static int usage(const char *why) {
  fprintf(stderr, "tm_export_ref: %s\n", why);
  return 2;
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
  for (int a = 8; a < argc; ++a) {
    int known = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
      if (strcmp(argv[a], names[i].name) == 0) {
        tm_canvas_option(cv, names[i].code);
        known = 1;
      }
    }
    if (strncmp(argv[a], "seed=", 5) == 0) {
      tm_canvas_seed(cv, (uint32_t)strtoul(argv[a] + 5, NULL, 10));
      known = 1;
    }
    if (sscanf(argv[a], "rect=%d,%d,%d,%d", &x0, &y0, &x1, &y1) == 4) known = 1;
    if (!known) return usage(argv[a]);
  }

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
