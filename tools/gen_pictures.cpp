// gen_pictures.cpp -- picture generator: writes the title frames, the two lettering strips and
// the nine textures as raw RGBA files into the folder named on the command line.
#include "tools/gen_pictures_local.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "tools/tool_cli.h"

#ifndef GEN_FONT_PATH
// The build may define another font path; this one is only the default.
#define GEN_FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#endif

// Xorshift generator. Zero would map to itself for ever, so a zero state is replaced by a fixed
// non-zero one; from a non-zero state the three steps never give zero.
uint32_t gen_rand_next(GenRand *rng) {
  uint32_t x = rng->s ? rng->s : 0x9E3779B9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng->s = x;
  return x;
}

// Keeps the top 24 bits, which a float holds exactly, and divides by 2^24: the result is at least
// 0 and never rounds up to 1.
float gen_rand_unit(GenRand *rng) { return (float)(gen_rand_next(rng) >> 8) / 16777216.0f; }

Canvas canvas_make(int w, int h, Rgb fill, float alpha) {
  Canvas c;
  c.w = w;
  c.h = h;
  c.r.assign((size_t)w * h, fill.r);
  c.g.assign((size_t)w * h, fill.g);
  c.b.assign((size_t)w * h, fill.b);
  c.a.assign((size_t)w * h, alpha);
  return c;
}

// Blends the colour towards col by t, so red 100 mixed with 200 at 0.25 gives 125. Alpha takes the
// larger value instead of adding up: two layers at 0.5 leave 0.5. Pixels off the canvas are
// ignored, so shapes may run past its edges.
void canvas_mix(Canvas *c, int x, int y, Rgb col, float t) {
  if (x < 0 || y < 0 || x >= c->w || y >= c->h || t <= 0.0f) return;
  if (t > 1.0f) t = 1.0f;
  const size_t i = (size_t)y * c->w + x;
  c->r[i] += (col.r - c->r[i]) * t;
  c->g[i] += (col.g - c->g[i]) * t;
  c->b[i] += (col.b - c->b[i]) * t;
  c->a[i] = std::max(c->a[i], t);
}

// Tests 4 x 4 points in each pixel, at offsets 0.125, 0.375, 0.625 and 0.875, and uses the share
// that hits as the mixing strength: 4 hits give 0.25. The colour function runs once per touched
// pixel, at the mean position of its hits. With wrap, a point that misses is tried again one
// canvas size away in the eight directions, so a shape crossing one edge continues at the opposite
// one.
void canvas_paint(Canvas *c, bool wrap, const std::function<bool(float, float)> &inside,
                  const std::function<Rgb(float, float)> &colour) {
  for (int y = 0; y < c->h; y++) {
    for (int x = 0; x < c->w; x++) {
      int hits = 0;
      float sx = 0, sy = 0;
      for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
          const float px = x + (i + 0.5f) / 4.0f, py = y + (j + 0.5f) / 4.0f;
          bool in = inside(px, py);
          float hx = px, hy = py;
          for (int oy = -1; wrap && !in && oy <= 1; oy++)
            for (int ox = -1; !in && ox <= 1; ox++)
              if ((ox || oy) && inside(px + ox * c->w, py + oy * c->h)) {
                in = true;
                // Keeps the shifted position, so the colour function sees the coordinates where
                // the shape was hit: on a canvas 64 wide, x = 0.125 may become 64.125.
                hx = px + ox * c->w;
                hy = py + oy * c->h;
              }
          if (in) {
            hits++;
            sx += hx;
            sy += hy;
          }
        }
      }
      if (hits) canvas_mix(c, x, y, colour(sx / hits, sy / hits), hits / 16.0f);
    }
  }
}

int canvas_write_raw(const Canvas &c, const std::string &path) {
  std::vector<unsigned char> bytes((size_t)c.w * c.h * 4);
  auto q = [](float v) {
    long n = lrintf(v);
    return (unsigned char)(n < 0 ? 0 : n > 255 ? 255 : n);
  };
  for (size_t i = 0; i < (size_t)c.w * c.h; i++) {
    bytes[i * 4 + 0] = q(c.r[i]);
    bytes[i * 4 + 1] = q(c.g[i]);
    bytes[i * 4 + 2] = q(c.b[i]);
    // Colours are already held as 0..255, but alpha as 0..1, hence the scaling here alone.
    bytes[i * 4 + 3] = q(c.a[i] * 255.0f);
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "gen_pictures: cannot write %s\n", path.c_str());
    return -1;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition so that the file is closed even when the write failed.
  if (fclose(f) != 0 || !ok) {
    fprintf(stderr, "gen_pictures: cannot write %s\n", path.c_str());
    remove(path.c_str());
    return -1;
  }
  return 0;
}

// ---- lettering ---------------------------------------------------------------------------

static FT_Library text_lib;
// One face serves all the text functions, and its pixel size and glyph slot change with every
// walk. text_open must have succeeded before any of them is called.
static FT_Face text_face;

int text_open(const char *font_path) {
  if (FT_Init_FreeType(&text_lib) != 0) {
    fprintf(stderr, "gen_pictures: FreeType does not start\n");
    return -1;
  }
  if (FT_New_Face(text_lib, font_path, 0, &text_face) != 0) {
    fprintf(stderr, "gen_pictures: cannot open the font %s\n", font_path);
    FT_Done_FreeType(text_lib);
    // Cleared so that a later text_close does not release the library a second time.
    text_lib = nullptr;
    return -1;
  }
  return 0;
}

void text_close(void) {
  // The face goes first, because closing the library also destroys the faces opened from it.
  if (text_face) FT_Done_Face(text_face);
  if (text_lib) FT_Done_FreeType(text_lib);
  text_face = nullptr;
  text_lib = nullptr;
}

// The lead byte tells how many continuation bytes follow, each adding six bits: C3 A9 gives 3 << 6
// | 0x29 = 0xE9. The input is taken to be well-formed; a sequence cut short stops at the string's
// end.
static std::vector<uint32_t> utf8_decode(const std::string &s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    uint32_t cp = c;
    int extra = 0;
    if (c >= 0xF0)
      cp = c & 7, extra = 3;
    else if (c >= 0xE0)
      cp = c & 15, extra = 2;
    else if (c >= 0xC0)
      cp = c & 31, extra = 1;
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++) cp = cp << 6 | ((unsigned char)s[i] & 63);
    out.push_back(cp);
  }
  return out;
}

// Walks the text at size px, calling glyph(index, pen_x) with the glyph loaded and rendered
// when render is set. Returns the final pen position.
static int text_walk(const std::string &text, int px, bool render,
                     const std::function<void(int, int)> &glyph) {
  FT_Set_Pixel_Sizes(text_face, 0, (FT_UInt)px);
  const std::vector<uint32_t> cps = utf8_decode(text);
  int pen = 0;
  FT_UInt prev = 0;
  for (size_t i = 0; i < cps.size(); i++) {
    const FT_UInt gi = FT_Get_Char_Index(text_face, cps[i]);
    // Kerning applies between two glyphs the font has, as index 0 means a missing one. FreeType's
    // distances are in 1/64 pixel, so the shift by 6 leaves whole pixels.
    if (prev && gi && FT_HAS_KERNING(text_face)) {
      FT_Vector k;
      if (FT_Get_Kerning(text_face, prev, gi, FT_KERNING_DEFAULT, &k) == 0) pen += (int)(k.x >> 6);
    }
    if (FT_Load_Glyph(text_face, gi, render ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) == 0) {
      // The next load overwrites the face's only glyph slot, so the callback must take what it
      // needs from it now. A glyph that fails to load gets no callback and no advance.
      glyph((int)i, pen);
      pen += (int)(text_face->glyph->advance.x >> 6);
    }
    prev = gi;
  }
  return pen;
}

int text_width(const std::string &text, int px) {
  return text_walk(text, px, false, [](int, int) {});
}

// Measures afresh at each size, going down one pixel at a time. It stops at 6 even if the text is
// still too wide, so callers can't rely on a fit.
int text_fit(const std::string &text, int px_max, int width) {
  int px = px_max;
  while (px > 6 && text_width(text, px) > width) px--;
  return px;
}

// Draws the text into a coverage mask of 0..255, clipped to w x h. The glyph_x0 and glyph_x1
// entries span each glyph's advance, not its inked pixels, and are recorded even for glyphs
// outside the mask.
TextMask text_render(const std::string &text, int px, int w, int h, int x0, int baseline) {
  TextMask m;
  m.w = w;
  m.h = h;
  m.cover.assign((size_t)w * h, 0);
  text_walk(text, px, true, [&](int, int pen) {
    const FT_GlyphSlot g = text_face->glyph;
    const FT_Bitmap &bm = g->bitmap;
    // bitmap_top counts upwards from the baseline while rows grow downwards: baseline 40 and top
    // 30 put the first row at 10.
    const int gx = x0 + pen + g->bitmap_left, gy = baseline - g->bitmap_top;
    m.glyph_x0.push_back(x0 + pen);
    m.glyph_x1.push_back(x0 + pen + (int)(g->advance.x >> 6));
    for (unsigned row = 0; row < bm.rows; row++)
      for (unsigned col = 0; col < bm.width; col++) {
        const int x = gx + (int)col, y = gy + (int)row;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        unsigned char v = bm.buffer[row * bm.pitch + col];
        unsigned char &d = m.cover[(size_t)y * w + x];
        // Where neighbouring glyphs overlap, the stronger coverage stays, so a later glyph's faint
        // edge can't erase an earlier one.
        if (v > d) d = v;
      }
  });
  return m;
}

// Stamps a soft disc around every covered pixel and keeps the strongest value at each place,
// scaled by that pixel's own coverage. With radius 2, a distance of 2 gives 1, the square root of
// 5 gives about 0.76, and 3 gives 0. The result is 0..1, unlike the mask's 0..255.
std::vector<float> mask_dilate(const TextMask &m, float radius) {
  std::vector<float> out((size_t)m.w * m.h, 0.0f);
  // The fade ends at radius + 1, so the square searched must reach at least that far.
  const int r = (int)ceilf(radius) + 1;
  for (int y = 0; y < m.h; y++)
    for (int x = 0; x < m.w; x++) {
      const float c = m.cover[(size_t)y * m.w + x] / 255.0f;
      if (c <= 0.0f) continue;
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int X = x + dx, Y = y + dy;
          if (X < 0 || Y < 0 || X >= m.w || Y >= m.h) continue;
          const float d = sqrtf((float)(dx * dx + dy * dy));
          float t = radius + 1.0f - d;  // 1 inside the radius, fading over one pixel
          if (t <= 0.0f) continue;
          if (t > 1.0f) t = 1.0f;
          float &o = out[(size_t)Y * m.w + X];
          o = std::max(o, t * c);
        }
    }
  return out;
}

int main(int argc, char **argv) {
  const int cli = tool_cli("gen_pictures",
                           "Usage: gen_pictures OUTPUT_FOLDER\n"
                           "Draws the show's 19 pictures (raw RGBA files) into OUTPUT_FOLDER.\n",
                           argc, argv, 1, 1);
  if (cli >= 0) return cli;
  // The font is opened before any picture is made, so a missing font ends the run with nothing
  // written.
  if (text_open(GEN_FONT_PATH) != 0) return 1;
  const std::string dir = argv[1];
  // Shared by the three groups, which all run whatever the count; a non-zero total makes the exit
  // status 1.
  int failures = 0;
  make_title_frames(dir, &failures);
  make_strips(dir, &failures);
  make_textures(dir, &failures);
  text_close();
  return failures ? 1 : 0;
}
