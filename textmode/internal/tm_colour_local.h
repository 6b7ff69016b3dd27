// tm_colour_local.h -- colours as a person sees them: Oklab, the built-in 16-colour palettes,
// the xterm 256-colour set, and the nearest palette colour in Oklab. Private to textmode/.
#pragma once

#include <stdint.h>

// A colour in Oklab: L 0 (black) .. 1 (white); a and b about -0.4 .. 0.4.
struct TmLab {
  float L, a, b;
};

// Oklab of an sRGB colour given in 8-bit channels (0..255, the usual transfer curve).
TmLab tm_lab_from_rgb8(int r, int g, int b);

// Oklab of an sRGB colour given in 12-bit channels (0..4095); values outside are clamped.
TmLab tm_lab_from_rgb12(int r, int g, int b);

static inline float tm_lab_distance2(const TmLab &x, const TmLab &y) {
  const float dL = x.L - y.L, da = x.a - y.a, db = x.b - y.b;
  return dL * dL + da * da + db * db;
}

// A 16-colour palette in the terminal's own order (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white, then the bright eight): what SGR 30-37 / 90-97 show.
struct TmPalette16 {
  uint8_t rgb[16][3];
  TmLab lab[16];
};

// Fills lab from rgb. Never fails.
void tm_palette16_prepare(TmPalette16 *p);

// The built-in palettes by TM_PALETTE_* code (console, xterm, VGA); null for another code.
const uint8_t (*tm_palette16_builtin(int code))[3];

// The index 0..15 of the palette colour nearest to lab.
int tm_palette16_nearest(const TmPalette16 *p, const TmLab &lab);

// The xterm 256-colour set: 16..231 the 6 x 6 x 6 cube (levels 0, 95, 135, 175, 215, 255),
// 232..255 the grey ramp 8, 18, .., 238. Entries 0..15 hold the xterm defaults.
extern const uint8_t tm_xterm256_rgb[256][3];

// The index 16..255 of the cube or grey nearest in Oklab to the 12-bit colour (r, g, b). Looks
// only at the cube colours around it and the two nearest greys, where the nearest always lies.
int tm_xterm256_nearest(int r12, int g12, int b12);
