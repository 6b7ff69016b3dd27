// fx.h -- pixels and pictures: the frame buffer, raw images and their blits, colour filters
// over rectangles, and the whole-picture warps (sine warp, rotozoom, tunnel).
//
// Every drawing function takes a "picture": a pointer to the first of FB_WIDTH x FB_HEIGHT
// Pixels, row-major, stride FB_WIDTH (the frame buffer, or any array of that shape).
// Pixel (x, y) is element y * FB_WIDTH + x. Nothing here allocates except img_load_raw.
// Main thread only.
#pragma once

#include <stdint.h>

// One pixel: bytes R, G, B, A in memory order. A is read only by img_blit_alpha, as the weight
// of the source pixel (0 transparent, 255 opaque); in the frame buffer it carries no meaning.
struct Pixel {
  unsigned char r, g, b, a;
};

static constexpr int FB_WIDTH = 160;
static constexpr int FB_HEIGHT = 100;
static constexpr int FB_PIXELS = FB_WIDTH * FB_HEIGHT;

// The shape of the frame buffer and of every picture the effects draw into.
typedef Pixel FrameBuffer[FB_PIXELS];

// The one frame buffer: static, all bytes 0 at start, content kept from call to call, never
// released. Never fails.
Pixel *fx_frame_buffer(void);

// ---- Raw images ---------------------------------------------------------------------------

// A loaded picture: `height` rows of `width` pixels, row-major, top row first, stride `width`.
// `pixels` is a heap block owned by the record. An empty record is {0, 0, nullptr}.
struct Image {
  int32_t height;
  int32_t width;
  Pixel *pixels;
};

// Loads a headerless raw file of width x height pixels (bytes R, G, B, A per pixel, rows top
// to bottom) into `image`, which must be empty (its earlier content is not released).
// - The file cannot be opened: writes "EEEEEEEEEEEK!!!     file not found!!" to standard
//   output and still gives the record its size and a zero-filled block.
// - A file shorter than the picture: the block holds what the file had, zeros beyond.
// - The block cannot be had (also: width or height below 1, or more than 2^31 - 1 pixels):
//   writes "EEEEEEEEEEEK!!!     not nuff mem!!" (below 1: nothing) and leaves the record
//   empty. Messages have no line break.
// Returns 1 when the whole picture was read from the file, 0 otherwise.
int img_load_raw(const char *path, Image *image, int32_t width, int32_t height);

// Releases the block and empties the record. Harmless on an empty record.
void img_free(Image *image);

// Opaque copy of the whole image with its top-left corner at column x, row y of `dst`; all four
// bytes of each pixel are copied. Pixels that fall outside the picture are skipped; x and y may
// be anywhere. An empty image draws nothing.
void img_blit(const Image *image, int32_t x, int32_t y, Pixel *dst);

// The same placement and clipping, each of R, G, B blended as
// (src * a + dst * (255 - a)) >> 8 with a the source's A; the destination's A is kept.
// (So a = 255 lands one step darker than the source, a = 0 one step darker than dst.)
void img_blit_alpha(const Image *image, int32_t x, int32_t y, Pixel *dst);

// ---- Colour filters -----------------------------------------------------------------------
// All work in place on R, G, B over the half-open rectangle x0 <= x < x1, y0 <= y < y1.
// Only the low 16 bits of each corner count (signed); then x0 < 0 becomes 0, x1 > 160 becomes
// 160, y0 < 0 becomes 0, y1 > 100 becomes 100, and an empty rectangle changes nothing.
// Pixels outside the rectangle are neither read nor written; A is never changed.

// Box blur of width 2 * radius + 1 along rows, then along columns, averaging only the taps
// inside the rectangle (sum / count, truncated). Only the low 8 bits of radius count; 0 does
// nothing. Sums are 16-bit: radii of 64 and more over wide rectangles wrap.
void fx_blur(Pixel *picture, int x0, int y0, int x1, int y1, int radius);

// Random grain: per pixel, row by row, one tm_rand() draw d and the offset
// n = d % amount - amount / 2 added to R, G and B, each clamped to 0..255. Only the low 8 bits
// of amount count; 0 does nothing and draws nothing. Draws exactly one value per pixel of the
// clamped rectangle (also for amount 1, whose offset is 0).
void fx_noise(Pixel *picture, int x0, int y0, int x1, int y1, int amount);

// Level remap: with scale = 256.0 / (hi - lo) (a double), each channel becomes
// trunc(channel * scale - lo), taken as signed 16 bits and clamped to 0..255. lo and hi count
// by their low 16 bits (signed). hi == lo turns the rectangle black.
void fx_levels(Pixel *picture, int x0, int y0, int x1, int y1, int lo, int hi);

// Each of R, G, B becomes 255 - channel.
void fx_invert(Pixel *picture, int x0, int y0, int x1, int y1);

// ---- Warps --------------------------------------------------------------------------------
// Each writes every pixel of the picture, all four bytes.

// Sine displacement of the picture itself at time t_ms (ms of the caller's clock): with
// phi = t_ms * speed, ty = y * fy + phi, tx = x * fx + phi, pixel (x, y) takes the old
// pixel (trunc(x + ax sin tx + sin ty), trunc(y + cos tx + ay cos ty)), clamped to the
// picture. fx, fy in radians per column/row, ax, ay in pixels, speed in radians per ms.
// Uses one static scratch picture.
void fx_warp(Pixel *picture, int32_t t_ms, float fx, float fy, float ax, float ay, float speed);

// Rotating, zooming tiling of a square texture whose side N is a power of two: picture pixel
// (80, 50) shows texel (N/2, N/2); angle in radians, zoom in texels per picture pixel
// (0 gives one texel everywhere, negative turns by half a turn). A texture that is empty or
// not square draws nothing.
void fx_rotozoom(float angle, float zoom, const Image *texture, Pixel *picture);

// Tunnel around the centre (cx, cy), in picture coordinates, at time t_ms (ms of the caller's
// clock): texture rows run around the centre (four times), columns with the distance; both
// scroll with t_ms. Texture sides should be powers of two. An empty texture draws nothing.
void fx_tunnel(int32_t t_ms, float cx, float cy, const Image *texture, Pixel *picture);

// ---- Maths --------------------------------------------------------------------------------
// Sine, cosine and arctangent that give the same bits on every platform, unlike the C
// library's, whose last bits differ between glibc, the Windows runtimes and the browser. Every
// angle the show turns into pixels goes through them. Radians; error below one unit in the
// last place of the exact result for every finite argument (sin and cos reduce huge arguments
// exactly). NaN or an infinity gives a quiet NaN (fx_atan: +-inf gives +-pi/2, rounded).
// sin and atan are odd and cos even, bit for bit; -0 gives -0 from sin and atan. Never fail,
// hold no state, safe from any thread.
double fx_sin(double x);
double fx_cos(double x);
double fx_atan(double x);

// out[i] = fx_atan(x[i]) for 0 <= i < n, bit for bit. On x86-64 processors with AVX2 it
// takes four arguments at a time, without branches (about three times quicker than a call
// each); elsewhere it calls fx_atan. n <= 0 does nothing; x and out may be the same array but
// must not otherwise overlap.
void fx_atan_n(const double *x, double *out, int n);
