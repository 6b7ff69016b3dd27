// gen_pictures_local.h -- canvas, shapes and lettering shared by the picture generator's files.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// A picture being drawn: linear 0..255 floats per channel plus coverage 0..1, row-major.
struct Canvas {
  int w = 0, h = 0;
  std::vector<float> r, g, b, a;
};

struct Rgb {
  float r, g, b;
};

// The generator's own pseudo-random sequence (xorshift32); seeded per picture so that every
// picture is independent of the others and of the order they are made in.
struct GenRand {
  uint32_t s;
};
uint32_t gen_rand_next(GenRand *rng);
float gen_rand_unit(GenRand *rng);  // 0 <= value < 1

Canvas canvas_make(int w, int h, Rgb fill, float alpha);
// Mixes colour c with weight t (0..1) over pixel (x, y); alpha becomes max(alpha, t * cover).
void canvas_mix(Canvas *c, int x, int y, Rgb col, float t);
// Paints the shape inside(x, y) (sample coordinates in pixels, pixel centres at +0.5) with
// 4 x 4 samples per pixel, colour colour(x, y); with wrap the shape repeats across the edges
// (tileable textures).
void canvas_paint(Canvas *c, bool wrap, const std::function<bool(float, float)> &inside,
                  const std::function<Rgb(float, float)> &colour);
// Writes R, G, B, A bytes, rows top to bottom. Returns 0, or -1 when the file fails.
int canvas_write_raw(const Canvas &c, const std::string &path);

// Coverage of text drawn with a TrueType font: w x h bytes 0..255 and per-glyph boxes.
struct TextMask {
  int w = 0, h = 0;
  std::vector<unsigned char> cover;
  std::vector<int> glyph_x0, glyph_x1;  // pen positions of each character (pixels)
};
// Opens the font; returns 0, or -1 with a message on standard error.
int text_open(const char *font_path);
void text_close(void);
// Width in pixels of utf8 text at pixel size px (pen advance with kerning).
int text_width(const std::string &text, int px);
// Renders text at pixel size px with its baseline at row baseline, starting at column x0,
// into a w x h mask (coverage combined by max).
TextMask text_render(const std::string &text, int px, int w, int h, int x0, int baseline);
// Largest pixel size <= px_max at which text fits in width.
int text_fit(const std::string &text, int px_max, int width);
// Distance-style dilation: out = max over the disc of radius r (pixels) of cover, with a soft
// one-pixel rim.
std::vector<float> mask_dilate(const TextMask &m, float radius);

void make_title_frames(const std::string &dir, int *failures);
void make_strips(const std::string &dir, int *failures);
void make_textures(const std::string &dir, int *failures);
