/* export.c -- a C99 program: a picture made in memory, converted on a canvas and written out as
 * ANSI text and as an HTML page, without a terminal.
 * Usage: export [COLSxROWS] [OUT.ans] [OUT.html]   (default 64x20; without files, the ANSI
 * text goes to standard output) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <textmode/textmode.h>

/* A sunset of w x h pixels, R, G, B, A bytes: a sky from deep blue to orange over a dark sea,
 * and a yellow sun on the horizon. */
static unsigned char *sunset(int w, int h) {
  unsigned char *px = malloc((size_t)w * (size_t)h * 4);
  int x, y;
  if (!px) return NULL;
  for (y = 0; y < h; ++y)
    for (x = 0; x < w; ++x) {
      unsigned char *p = px + ((size_t)y * (size_t)w + (size_t)x) * 4;
      const int horizon = h * 2 / 3, dx = x - w / 2, dy = y - horizon;
      if (dx * dx + dy * dy * 4 < (h / 5) * (h / 5) && y <= horizon) {
        p[0] = 255, p[1] = 220, p[2] = 60;
      } else if (y < horizon) {
        p[0] = (unsigned char)(40 + 215 * y / horizon);
        p[1] = (unsigned char)(20 + 100 * y / horizon);
        p[2] = (unsigned char)(120 - 90 * y / horizon);
      } else {
        p[0] = 20, p[1] = (unsigned char)(20 + 30 * (x % 7 == y % 3)), p[2] = 60;
      }
      p[3] = 255;
    }
  return px;
}

/* The export of the whole canvas in one buffer of its own size; null when memory runs out. */
static char *export_all(const TmCanvas *canvas, int format, size_t *length) {
  const size_t need = tm_canvas_export(canvas, format, NULL, 0);
  char *text = malloc(need + 1);
  if (text) *length = tm_canvas_export(canvas, format, text, need + 1);
  return text;
}

static int write_file(const char *path, const char *bytes, size_t n) {
  FILE *f = fopen(path, "wb");
  int ok = f && fwrite(bytes, 1, n, f) == n;
  if (f && fclose(f) != 0) ok = 0;
  if (!ok) fprintf(stderr, "export: cannot write %s\n", path);
  return ok;
}

int main(int argc, char **argv) {
  int cols = 64, rows = 20, status = 0;
  const int w = 256, h = 160;
  unsigned char *px;
  SurfaceDesc *desc;
  TmCanvas *canvas;
  char *ansi, *html;
  size_t ansi_n = 0, html_n = 0;

  if (argc > 1 && (sscanf(argv[1], "%dx%d", &cols, &rows) != 2 || argc > 4)) {
    fprintf(stderr, "usage: export [COLSxROWS] [OUT.ans] [OUT.html]\n");
    return 2;
  }
  px = sunset(w, h);
  desc = tm_surface_create(32, w, h, w * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0);
  canvas = tm_canvas_create(cols, rows); /* null for a size too large, or no memory */
  if (!px || !desc || !canvas) {
    fprintf(stderr, "export: cannot make a canvas of %d x %d cells\n", cols, rows);
    return 1;
  }
  tm_canvas_option(canvas, TM_DITHER_ORDERED8);
  tm_canvas_convert(canvas, 0, 0, cols - 1, rows - 1, desc, px); /* the whole picture */

  ansi = export_all(canvas, TM_EXPORT_ANSI, &ansi_n);
  html = export_all(canvas, TM_EXPORT_HTML, &html_n);
  if (!ansi || !html) {
    fprintf(stderr, "export: out of memory\n");
    status = 1;
  } else if (argc > 2) {
    if (!write_file(argv[2], ansi, ansi_n)) status = 1;
    if (argc > 3 && !write_file(argv[3], html, html_n)) status = 1;
  } else if (fwrite(ansi, 1, ansi_n, stdout) != ansi_n) {
    status = 1;
  }
  free(html);
  free(ansi);
  tm_canvas_free(canvas);
  tm_surface_free(desc);
  free(px);
  return status;
}
