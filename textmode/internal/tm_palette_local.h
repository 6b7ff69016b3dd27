// tm_palette_local.h -- what the canvas exports share of the console's look: its 16 colours as
// 24-bit values, the terminal's numbers for them, and code page 437 as Unicode. Private to
// textmode/.
#pragma once

// The classic console palette in console order (bit 0 blue, bit 2 red): R, G, B.
extern const unsigned char tm_console_rgb[16][3];

// Console colour number to the terminal's palette index (bit 0 red, bit 2 blue).
extern const unsigned char tm_terminal_index[16];

// The Unicode code point of code page 437's glyph for byte ch (0 gives a space).
unsigned tm_cp437_code_point(unsigned char ch);

// Writes code point cp (at most 0x10FFFF) as UTF-8 into out (room for 3 bytes below 0x10000,
// else 4); returns the number of bytes, 1..4.
int tm_utf8_put(unsigned cp, char *out);
