// fx_local.h -- helpers shared by the effects of the fx library.
#pragma once

#include <stdint.h>

// Truncation toward zero into a 64-bit integer. Values outside the 64-bit range, infinities
// and NaN give 0, so a runaway coordinate lands on texel 0 instead of being undefined.
// -2^63 and 2^63 are exact doubles: everything from the one up to below the other converts.
static inline int64_t fx_trunc64(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return (int64_t)v;
}

// Clamp to 0..255 of a value already taken as 16 bits.
static inline unsigned char fx_clamp_byte(int v) {
  return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
}
