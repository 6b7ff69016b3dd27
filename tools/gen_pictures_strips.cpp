// gen_pictures_strips.cpp -- the credits and greetings strips: coloured lettering with a dark
// rim on a transparent ground, alpha fading at every edge.
#include <math.h>

#include <algorithm>

#include "tools/gen_pictures_local.h"

static const int STRIP_H = 56;

struct Segment {
  std::string text;
  Rgb colour;
};

static const Rgb CYAN = {0, 255, 255}, YELLOW = {255, 255, 0}, MAGENTA = {255, 0, 255},
                 LIME = {0, 255, 0}, WHITE = {255, 255, 255}, RED = {255, 40, 40},
                 ORANGE = {255, 150, 0};

// Lays the segments out in one line across width pixels at the largest size up to px_max that
// fits, the spare width shared out between the segments, and draws them with a black rim.
static Canvas strip_render(const std::vector<Segment> &segs, int width, int px_max) {
  std::string all;
  for (const Segment &s : segs) all += s.text;
  const int margin = 24;
  const int px = text_fit(all, px_max, width - 2 * margin);
  std::vector<int> widths;
  int used = 0;
  for (const Segment &s : segs) {
    widths.push_back(text_width(s.text, px));
    used += widths.back();
  }
  const int gaps = (int)segs.size() > 1 ? (int)segs.size() - 1 : 1;
  const float spare = (float)std::max(0, width - 2 * margin - used) / gaps;
  const int cap = (int)lrintf(px * 0.73f);
  const int baseline = (STRIP_H + cap) / 2 - 2;  // capitals centred, room below for descenders
  const int top = baseline - cap;

  Canvas c = canvas_make(width, STRIP_H, {0, 0, 0}, 0.0f);
  TextMask cover;
  cover.w = width;
  cover.h = STRIP_H;
  cover.cover.assign((size_t)width * STRIP_H, 0);
  std::vector<unsigned char> owner((size_t)width * STRIP_H, 0);
  float pen = (float)margin;
  for (size_t i = 0; i < segs.size(); i++) {
    const TextMask m = text_render(segs[i].text, px, width, STRIP_H, (int)lrintf(pen), baseline);
    for (size_t p = 0; p < m.cover.size(); p++)
      if (m.cover[p] > cover.cover[p]) {
        cover.cover[p] = m.cover[p];
        owner[p] = (unsigned char)i;
      }
    pen += widths[i] + spare;
  }
  const std::vector<float> ring = mask_dilate(cover, 3.0f);
  for (int y = 0; y < STRIP_H; y++)
    for (int x = 0; x < width; x++) {
      const size_t p = (size_t)y * width + x;
      canvas_mix(&c, x, y, {0, 0, 0}, ring[p]);
      const float cov = cover.cover[p] / 255.0f;
      if (cov <= 0.0f) continue;
      // One solid colour per segment under a hard white band along the top of the capitals:
      // soft gradients would turn into dither noise in the console cells.
      const Rgb base = segs[owner[p]].colour;
      const float u = (float)(y - top) / cap;
      const Rgb col = u < 0.22f ? Rgb{255, 255, 255} : base;
      canvas_mix(&c, x, y, col, cov);
    }
  return c;
}

void make_strips(const std::string &dir, int *failures) {
  const std::string star = " \u2605 ";
  const std::vector<Segment> credits = {
      {"CODE ", CYAN},     {"CONSOLE CREW", YELLOW}, {star, MAGENTA},
      {"MUSIC ", CYAN},    {"SYNTH SQUAD", LIME},    {star, MAGENTA},
      {"GRAPHICS ", CYAN}, {"PIXEL FORGE", ORANGE},  {star, MAGENTA},
  };
  Canvas cred = strip_render(credits, 1616, 44);
  if (canvas_write_raw(cred, dir + "/credzColor1616x56.raw") != 0) ++*failures;

  const char *names[] = {"libopenmpt", "SDL",      "FreeType", "GoogleTest",
                         "CMake",      "libvterm", "tmux",     "DejaVu fonts",
                         "Debian",     "libcaca",  "chafa",    "libpng",
                         "zlib",       "GCC",      "xterm",    "every text-mode artist"};
  const Rgb cycle[] = {YELLOW, CYAN, LIME, ORANGE, MAGENTA, WHITE, RED};
  std::vector<Segment> greetz = {{"GREETINGS TO", WHITE}};
  int n = 0;
  for (const char *name : names) {
    greetz.push_back({star, MAGENTA});
    greetz.push_back({name, cycle[n++ % 7]});
  }
  Canvas gr = strip_render(greetz, 4353, 44);
  if (canvas_write_raw(gr, dir + "/greetz4353x56.raw") != 0) ++*failures;
}
