// tm_colour.cpp -- Oklab, the built-in 16-colour palettes, the xterm 256-colour set, and the
// nearest palette colour as a person sees it.
#include <math.h>

#include "textmode/internal/tm_colour_local.h"
#include "textmode/internal/tm_threads_local.h"
#include "textmode/textmode.h"

static float srgb_to_linear(float v) {
  return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

struct Linear8 {
  float v[256];
};

static Linear8 linear8_make(void) {
  Linear8 t;
  for (int k = 0; k < 256; ++k) t.v[k] = srgb_to_linear(k / 255.0f);
  return t;
}

// sRGB's transfer curve undone, per 8-bit value; made on first use, once, whichever thread
// asks first.
static Linear8 linear8;
static TmOnce linear8_once;
static void linear8_fill(void) { linear8 = linear8_make(); }
static const float *linear8_table(void) {
  tm_threads_once(&linear8_once, linear8_fill);
  return linear8.v;
}

// Oklab from linear sRGB (the published matrices).
static TmLab lab_from_linear(float r, float g, float b) {
  const float l = cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  TmLab out;
  out.L = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
  out.a = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
  out.b = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
  return out;
}

TmLab tm_lab_from_rgb8(int r, int g, int b) {
  const float *linear8 = linear8_table();
  return lab_from_linear(linear8[r & 255], linear8[g & 255], linear8[b & 255]);
}

// A 12-bit channel between two 8-bit steps is taken between their linear values: exact at
// the steps, and smooth enough between them for choosing a nearest colour.
static float linear12(const float *linear8, int v) {
  if (v <= 0) return 0.0f;
  if (v >= 4080) return 1.0f;
  const int k = v >> 4, f = v & 15;
  return linear8[k] + (linear8[k + 1] - linear8[k]) * (float)f * (1.0f / 16);
}

TmLab tm_lab_from_rgb12(int r, int g, int b) {
  const float *linear8 = linear8_table();
  return lab_from_linear(linear12(linear8, r), linear12(linear8, g), linear12(linear8, b));
}

// ---- the 16-colour palettes --------------------------------------------------------------

// The console's own colours (0, 128, 192, 255 levels), in the terminal's order.
static const uint8_t CONSOLE[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// xterm's default colours.
static const uint8_t XTERM[16][3] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// The VGA text-mode colours, which the Linux console shows too (brown for dark yellow).
static const uint8_t VGA[16][3] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

const uint8_t (*tm_palette16_builtin(int code))[3] {
  switch (code) {
    case TM_PALETTE_CONSOLE: return CONSOLE;
    case TM_PALETTE_XTERM: return XTERM;
    case TM_PALETTE_VGA: return VGA;
    default: return nullptr;
  }
}

void tm_palette16_prepare(TmPalette16 *p) {
  for (int k = 0; k < 16; ++k)
    p->lab[k] = tm_lab_from_rgb8(p->rgb[k][0], p->rgb[k][1], p->rgb[k][2]);
}

int tm_palette16_nearest(const TmPalette16 *p, const TmLab &lab) {
  int best = 0;
  float best_d = tm_lab_distance2(lab, p->lab[0]);
  for (int k = 1; k < 16; ++k) {
    const float d = tm_lab_distance2(lab, p->lab[k]);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

// ---- the 256-colour set ------------------------------------------------------------------

static const int CUBE_LEVEL[6] = {0, 95, 135, 175, 215, 255};

#define TM_CUBE_ROW(r, g) \
  {r, g, 0}, {r, g, 95}, {r, g, 135}, {r, g, 175}, {r, g, 215}, { r, g, 255 }
#define TM_CUBE_PLANE(r)                                                           \
  TM_CUBE_ROW(r, 0), TM_CUBE_ROW(r, 95), TM_CUBE_ROW(r, 135), TM_CUBE_ROW(r, 175), \
      TM_CUBE_ROW(r, 215), TM_CUBE_ROW(r, 255)
#define TM_GREY(k) \
  { 8 + 10 * (k), 8 + 10 * (k), 8 + 10 * (k) }

const uint8_t tm_xterm256_rgb[256][3] = {
    {0, 0, 0},          {205, 0, 0},        {0, 205, 0},        {205, 205, 0},
    {0, 0, 238},        {205, 0, 205},      {0, 205, 205},      {229, 229, 229},
    {127, 127, 127},    {255, 0, 0},        {0, 255, 0},        {255, 255, 0},
    {92, 92, 255},      {255, 0, 255},      {0, 255, 255},      {255, 255, 255},
    TM_CUBE_PLANE(0),   TM_CUBE_PLANE(95),  TM_CUBE_PLANE(135), TM_CUBE_PLANE(175),
    TM_CUBE_PLANE(215), TM_CUBE_PLANE(255), TM_GREY(0),         TM_GREY(1),
    TM_GREY(2),         TM_GREY(3),         TM_GREY(4),         TM_GREY(5),
    TM_GREY(6),         TM_GREY(7),         TM_GREY(8),         TM_GREY(9),
    TM_GREY(10),        TM_GREY(11),        TM_GREY(12),        TM_GREY(13),
    TM_GREY(14),        TM_GREY(15),        TM_GREY(16),        TM_GREY(17),
    TM_GREY(18),        TM_GREY(19),        TM_GREY(20),        TM_GREY(21),
    TM_GREY(22),        TM_GREY(23),
};

struct Lab256 {
  TmLab lab[256];
};

static Lab256 lab256_make(void) {
  Lab256 t;
  for (int k = 0; k < 256; ++k)
    t.lab[k] =
        tm_lab_from_rgb8(tm_xterm256_rgb[k][0], tm_xterm256_rgb[k][1], tm_xterm256_rgb[k][2]);
  return t;
}

// Oklab of each entry; made on first use, once, as linear8_table.
static Lab256 lab256;
static TmOnce lab256_once;
static void lab256_fill(void) { lab256 = lab256_make(); }
static const TmLab *lab256_table(void) {
  tm_threads_once(&lab256_once, lab256_fill);
  return lab256.lab;
}

// The cube levels at or below an 8-bit value and the one above it (equal at the ends).
static void cube_bracket(int v8, int *lo, int *hi) {
  int k = 0;
  while (k < 5 && CUBE_LEVEL[k + 1] <= v8) ++k;
  *lo = k;
  *hi = k < 5 && CUBE_LEVEL[k] < v8 ? k + 1 : k;
}

int tm_xterm256_nearest(int r12, int g12, int b12) {
  const TmLab *lab256 = lab256_table();
  const TmLab lab = tm_lab_from_rgb12(r12, g12, b12);
  const int r8 = r12 < 0 ? 0 : r12 > 4095 ? 255 : r12 >> 4;
  const int g8 = g12 < 0 ? 0 : g12 > 4095 ? 255 : g12 >> 4;
  const int b8 = b12 < 0 ? 0 : b12 > 4095 ? 255 : b12 >> 4;
  int rl, rh, gl, gh, bl, bh;
  cube_bracket(r8, &rl, &rh);
  cube_bracket(g8, &gl, &gh);
  cube_bracket(b8, &bl, &bh);
  int best = 16;
  float best_d = 1e30f;
  const int rs[2] = {rl, rh}, gs[2] = {gl, gh}, bs[2] = {bl, bh};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const int idx = 16 + 36 * rs[i] + 6 * gs[j] + bs[k];
        const float d = tm_lab_distance2(lab, lab256[idx]);
        if (d < best_d) {
          best_d = d;
          best = idx;
        }
      }
  // The greys around the colour's lightness (the ramp's levels are 8 + 10 k).
  const int y8 = (r8 * 77 + g8 * 151 + b8 * 28) >> 8;
  int k0 = (y8 - 8) / 10;
  k0 = k0 < 0 ? 0 : k0 > 23 ? 23 : k0;
  for (int k = k0 > 0 ? k0 - 1 : 0; k <= k0 + 1 && k <= 23; ++k) {
    const float d = tm_lab_distance2(lab, lab256[232 + k]);
    if (d < best_d) {
      best_d = d;
      best = 232 + k;
    }
  }
  return best;
}
