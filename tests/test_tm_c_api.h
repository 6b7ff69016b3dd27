// test_tm_c_api.h -- what the C99 half of the C API test (test_tm_c_api_c.c) offers its C++
// half.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TM_C_LAYOUT_COUNT = 8 };

// Sizes and field offsets of SurfaceDesc and CellGrid as C sees them, in a fixed order.
void tm_c_layout(size_t out[TM_C_LAYOUT_COUNT]);

// Converts a w x h picture (R, G, B, A bytes) onto a new columns x rows canvas with random
// dither from state 12345, from C: its cells, and its HTML export into html (size bytes).
// Returns 0, or -1 when the canvas or the descriptor cannot be made.
int tm_c_convert(int columns, int rows, int w, int h, const unsigned char *rgba,
                 unsigned char *characters, unsigned char *attributes, char *html, size_t size);

#ifdef __cplusplus
}
#endif
