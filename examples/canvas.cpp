// canvas.cpp -- a picture converted into a canvas of cells without a terminal, written as text
// Usage: canvas [COLSxROWS] [FILE.ppm]   (default 80x25 and a colour wheel; the output is ANSI
// text in 16 colours, for a terminal, a file or a pager: `canvas 100x30 photo.ppm | less -R`)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <textmode/textmode.h>

// A binary PPM (P6, 8-bit) as R, G, B, A pixels, or null.
static unsigned char *read_ppm(const char *path, int *w, int *h) {
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  int maxval = 0;
  unsigned char *px = nullptr;
  if (fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && *w > 0 && *h > 0 &&
      *w <= 16384 && *h <= 16384 && fgetc(f) != EOF) {
    px = (unsigned char *)malloc((size_t)*w * *h * 4);
    for (size_t i = 0; px && i < (size_t)*w * *h; ++i) {
      if (fread(px + 4 * i, 1, 3, f) != 3) {
        free(px);
        px = nullptr;
        break;
      }
      px[4 * i + 3] = 255;
    }
  }
  fclose(f);
  return px;
}

// A colour wheel: hue around the centre, brightness out from it.
static unsigned char *colour_wheel(int w, int h) {
  unsigned char *px = (unsigned char *)malloc((size_t)w * h * 4);
  for (int y = 0; px && y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      const double a = atan2(dy, dx), r = sqrt(dx * dx + dy * dy);
      const double v = r > 1 ? 0 : 1 - r * 0.6;
      unsigned char *p = px + ((size_t)y * w + x) * 4;
      for (int k = 0; k < 3; ++k)
        p[k] = (unsigned char)(255 * v * (0.5 + 0.5 * cos(a - k * 2.094)));
      p[3] = 255;
    }
  return px;
}

int main(int argc, char **argv) {
  int cols = 80, rows = 25;
  if (argc > 1 && sscanf(argv[1], "%dx%d", &cols, &rows) != 2) {
    fprintf(stderr, "usage: canvas [COLSxROWS] [FILE.ppm]\n");
    return 2;
  }
  int w = 320, h = 200;
  unsigned char *px = argc > 2 ? read_ppm(argv[2], &w, &h) : colour_wheel(w, h);
  if (!px) {
    fprintf(stderr, "canvas: %s: not a binary PPM picture it can read\n", argv[2]);
    return 1;
  }
  TmCanvas *cv = tm_canvas_create(cols, rows);  // null for a size too large, or no memory
  SurfaceDesc *desc = tm_surface_create(32, w, h, w * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0);
  if (!cv || !desc) {
    fprintf(stderr, "canvas: cannot make a canvas of %d x %d cells\n", cols, rows);
    return 1;
  }
  tm_canvas_option(cv, TM_DITHER_ORDERED8);
  tm_canvas_convert(cv, 0, 0, cols - 1, rows - 1, desc, px);  // the whole picture, every cell
  const int status = tm_canvas_write_fd(cv, TM_EXPORT_ANSI, 1) == 0 ? 0 : 1;
  tm_surface_free(desc);
  tm_canvas_free(cv);
  free(px);
  return status;
}
