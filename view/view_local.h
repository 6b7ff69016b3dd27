// view_local.h -- what the picture viewer's files share: decoded pictures and their frames,
// and the output (standard output or the -o file).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellpng/cellpng.h"
#include "textmode/textmode.h"

// A decoded picture: frame_count frames of width x height pixels, 4 bytes each (R, G, B, A),
// rows top to bottom, frames one after another; delay_ms[k] is how long frame k stays.
struct ViewPicture {
  int width, height;
  int frame_count;
  int has_alpha;        // the file had an alpha channel (or GIF transparency)
  unsigned char *rgba;  // frame_count * width * height * 4 bytes
  int *delay_ms;        // frame_count entries (null for a still picture)
};

// Pictures of more pixels than this, all frames together, are refused before they are
// decoded (1 GiB of RGBA).
enum { VIEW_MAX_PIXELS = 1 << 28 };

// Decodes a JPEG, PNG, WebP, GIF (every frame) or BMP held in memory (and the other kinds that
// stb_image reads). A JPEG may come out smaller than its own size, by its DCT scaling (1/2, 1/4
// or 1/8 of each side), but never below min_width x min_height pixels where the file has as
// many (0, 0: its own size); the other kinds come at their own size. Returns 0, or -1 with a
// short reason in *why (a static string) when the bytes are not a whole picture of those
// kinds: not one of them, cut short (a JPEG without its end marker, a BMP without all its
// rows), more than max_pixels pixels in all its frames at its own size (at most
// VIEW_MAX_PIXELS), or not decodable. The picture is empty (all 0) on failure. Free with
// view_picture_free.
int view_picture_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                        int min_width, int min_height, ViewPicture *pic, const char **why);

// The picture's own size from its header, without decoding it: 0, or -1 when the bytes do not
// tell it (view_picture_decode may still take them).
int view_picture_size(const unsigned char *bytes, size_t size, int *width, int *height);

// Pixels per cell that a decoded picture should have at least: the sub-cell symbols with the
// most parts (2 x 4) get 2 x 2 pixels for each, and the mean of a cell many pixels.
enum { VIEW_CELL_PIXELS_X = 4, VIEW_CELL_PIXELS_Y = 8 };

// The least picture size for columns x rows cells (VIEW_CELL_PIXELS_* a cell).
void view_pixels_for_cells(int columns, int rows, int *width, int *height);

// As view_pixels_for_cells, for cells drawn with symbols (TM_SYMBOLS_* bits) from a picture
// of own_width x own_height pixels. The density ramp alone reads 2 x 2 area sums a cell: from
// a JPEG so large that its eighth (the means of its 8 x 8 blocks, exact area sums) still has
// VIEW_RAMP_PIXELS_* a cell, that eighth is enough, and it skips the inverse DCT.
enum { VIEW_RAMP_PIXELS_X = 3, VIEW_RAMP_PIXELS_Y = 5 };
void view_pixels_for_mode(int columns, int rows, unsigned symbols, int own_width, int own_height,
                          int *width, int *height);

// The decoders of view_picture_decode, each for bytes of its own kind, with its contract; a
// decoder that leaves a file to stb_image returns 1 (a CMYK JPEG), having set nothing.
int view_jpeg_decode(const unsigned char *bytes, size_t size, long long max_pixels, int min_width,
                     int min_height, ViewPicture *pic, const char **why);
// As view_jpeg_decode, with the threaded decoder (view_jpeg_threaded) on `threads` threads
// for baseline pictures of at least min_threaded_pixels pixels asked at 1/8 of each side, or
// at 1/4 on VIEW_JPEG_QUARTER_THREADS threads or more (its pixels there are the picture's
// 4 x 4 means, not libjpeg-turbo's).
int view_jpeg_decode_threads(const unsigned char *bytes, size_t size, long long max_pixels,
                             int min_width, int min_height, int threads,
                             long long min_threaded_pixels, ViewPicture *pic, const char **why);

// The threads view_jpeg_decode uses: the processors the process may run on, at most 8.
int view_jpeg_threads(void);

// Pictures from this many pixels on are decoded by view_jpeg_threaded where they can be, on
// two processors or more (at 1/8 it was faster from half as many on, with 8 threads).
// Larger pictures are left to libjpeg-turbo (the threaded decoder's records grow with them).
enum { VIEW_JPEG_THREADED_PIXELS = 1 << 20, VIEW_JPEG_THREADED_MAX_PIXELS = 1 << 26 };

// The quarter takes the threaded decoder about twice the eighth's work (the coefficients'
// values, the means): on two threads it was no faster than libjpeg-turbo's on one.
enum { VIEW_JPEG_QUARTER_THREADS = 3 };

// A baseline JPEG's one scan as its headers give it: 8-bit samples, Huffman-coded, all its
// components (1: grey, 3: YCbCr) in one interleaved scan, in the frame's order.
struct ViewJpegScan {
  int width, height;                       // pixels
  int components;                          // 1 or 3
  int h[3], v[3];                          // sampling factors
  const uint16_t *quant[3];                // each component's 64 quantisers, natural order
  const uint8_t *dc_bits[3], *dc_vals[3];  // its DC Huffman table: counts by length 1..16 at
  const uint8_t *ac_bits[3], *ac_vals[3];  // [1..16], then the symbols; and its AC table
  int restart;                             // MCUs between restart markers, 0: none
  const unsigned char *data;               // the entropy-coded data, to the end of the file
  size_t size;
};

// Decodes the scan at 1/8 of each side (libjpeg-turbo's scaled decoding exactly: each 8 x 8
// block's DC mean, the chroma of 4:2:0 through its 2 x 2 inverse DCT) or, with quarter, at 1/4
// (the means of the picture's 4 x 4 squares, from the coefficients), on `threads` threads
// (1..64; more than the blocks are fine). Returns 0 with the RGBA picture in *pic; 1, having
// set nothing, for anything it does not take: sampling factors other than 1 or 2, more than 10
// blocks an MCU, tables libjpeg-turbo refuses, a marker in the data other than the end (and
// the restart markers in turn, one between each two intervals), bad codes, an interval or the
// data that runs out before its last block, more than VIEW_JPEG_THREADED_MAX_PIXELS
// pixels, a thread that cannot start, memory it cannot have. Never fails otherwise.
int view_jpeg_threaded(const ViewJpegScan *scan, bool quarter, int threads, ViewPicture *pic);

// view_jpeg_threaded on a whole file, its headers read by libjpeg-turbo; 1 also for headers it
// cannot read.
int view_jpeg_threaded_file(const unsigned char *bytes, size_t size, bool quarter, int threads,
                            ViewPicture *pic);

int view_png_decode(const unsigned char *bytes, size_t size, long long max_pixels, ViewPicture *pic,
                    const char **why);
int view_webp_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                     ViewPicture *pic, const char **why);

// view_png_decode's two ways. The fast one takes 8-bit PNGs that are not interlaced (grey,
// grey and alpha, RGB, RGBA, palette) whole and sound, with no gamma to correct, and gives the
// same pixels as libpng's: 0, or 1 for any other file, having set nothing. libpng's takes
// every PNG, with view_png_decode's contract.
int view_png_fast_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                         ViewPicture *pic);
int view_png_libpng_decode(const unsigned char *bytes, size_t size, long long max_pixels,
                           ViewPicture *pic, const char **why);

void view_picture_free(ViewPicture *pic);

// 1 when a JPEG's marker segments run from its start marker through its scans to an end
// marker; 0 when the file stops short of that or its segments do not fit together.
int view_jpeg_complete(const unsigned char *bytes, size_t size);

// Null when a BMP is uncompressed and holds every row of pixels that its header promises;
// otherwise a short reason (a static string): cut short, compressed, or a header that makes
// no sense.
const char *view_bmp_fault(const unsigned char *bytes, size_t size);

// How many frames a GIF can give at most: its image descriptors up to the trailer, counting
// one more where its blocks stop making sense (the decoder may still take a frame there).
long long view_gif_frames_at_most(const unsigned char *bytes, size_t size);

// ---- the output (view_files.cpp) -------------------------------------------------------------
// Standard output, or the file named by -o. A regular or new file is written as a temporary
// beside it (the file a link names, the link kept) and renamed over it by view_output_close
// once a picture is in it whole; a pipe or a character device is written in place; anything
// else is refused. The temporary is removed on every other end, a signal's too. Main thread.

// Opens -o (null: standard output, nothing to open). Returns false after a message naming
// path when it cannot be written.
bool view_output_open(const char *path);

// Writes bytes, waiting for the output as long as it takes unless a quit request comes. A
// failure (its errno kept; EINTR for a quit) makes this and every later write do nothing.
void view_output_write(const void *bytes, size_t n);

// Writes the canvas in an export format (TM_EXPORT_*), stopping within a few kilobytes when a
// quit request comes; a failure as view_output_write's.
void view_output_canvas(const TmCanvas *cv, int format);

// Writes image as an 8-bit RGB PNG; a failure as view_output_write's (ENOMEM when the encoder
// cannot have memory).
void view_output_png(const RgbImage *image);

// Tells that a whole picture has been written: a -o file without one is never put in place.
void view_output_shown(void);

// Whether the output has failed, and its errno (0 while it has not).
bool view_output_failed(void);
int view_output_error(void);

// Ends the output: the -o temporary renamed over its target when a picture was shown and
// nothing failed, else removed, the target left as it was. Returns false when the output
// failed, after a message with the reason (none for a quit or a reader that went away).
bool view_output_close(void);

// A quit request (SIGINT, SIGTERM, SIGHUP) pending, or taken by view_take_quit.
bool view_quitting(void);

// Takes a pending quit request, for a playback that ends on it; true when one has come.
bool view_take_quit(void);

// Waits until fd is ready for events (POLLIN or POLLOUT); false when a quit request comes.
bool view_wait_fd(int fd, short events);

// ---- picture modes (view_mode.cpp) -------------------------------------------------------

#include <stdint.h>

struct TmCanvas;

enum {
  VIEW_PALETTE_DEFAULT = 0,    // not chosen: view_mode_settle chooses
  VIEW_PALETTE_TERMINAL = -1,  // asked of the terminal (palette holds the fallback meanwhile)
  VIEW_PALETTE_FILE = -2       // read from a file into palette
};

// The block symbols that measure best: halves, quadrants and eighths.
#define VIEW_SYMBOLS_BLOCK (TM_SYMBOLS_HALF | TM_SYMBOLS_QUAD | TM_SYMBOLS_EIGHTHS)

// How pictures are drawn: 0 in depth and symbols until chosen.
struct ViewMode {
  int depth;            // 16, 256, 24
  uint32_t symbols;     // TM_SYMBOLS_* bits
  int palette_kind;     // TM_PALETTE_* or VIEW_PALETTE_*
  uint8_t palette[48];  // the 16 colours, terminal order
};

void view_mode_defaults(ViewMode *m);

// Takes --depth, --symbols or --palette (option without its dashes) with its value. Returns 0,
// or -1 for a bad value (then *why may name the reason, a palette file's error).
int view_mode_option(ViewMode *m, const char *option, const char *arg, const char **why);

// Fills in what the command line left open. Without --depth, --symbols or --palette, output
// that is not for a terminal is today's (the density ramp in the console's 16 colours); a
// terminal gets its depth (COLORTERM, TERM), at 16 colours its own palette, and the symbols
// that measure best at that depth.
void view_mode_settle(ViewMode *m, bool to_terminal);

// Asks the terminal for its 16 colours, for VIEW_PALETTE_TERMINAL: those it answers replace
// xterm's defaults, which stand for the others.
void view_mode_ask_terminal(ViewMode *m);

// The dither that measures best for the mode (a TM_DITHER_* code).
int view_mode_dither(const ViewMode *m);

// Draws the canvas's cells with the font (cellpng): as characters and console colours at the
// default 16 colours with the ramp, else as its symbols (block symbols as shapes) in their
// colours. Returns 0, or -1 (out empty) without memory.
int view_mode_render(const TmCanvas *cv, const CellFont *font, RgbImage *out);

// Sets the mode and dither (a TM_DITHER_* code) on a canvas. Returns 0, or -1 without memory.
int view_mode_apply(TmCanvas *cv, const ViewMode *m, int dither);
