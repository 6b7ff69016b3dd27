// view_decode_jpeg.cpp -- JPEG pictures through libjpeg-turbo, scaled in its inverse DCT: a
// picture far larger than the cells it becomes is decoded at 1/2, 1/4 or 1/8 of each side,
// which skips most of the decoding's work (1/8 is the blocks' mean colours alone) and gives the
// same means the area sampling would have taken from the whole picture. Large baseline
// pictures at 1/8 or 1/4 go to the threaded decoder (view_jpeg_threads.cpp) instead.
#include <sched.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "view/view_local.h"

// Progressive files can hold any number of scans, each a pass over the whole picture: a few
// hundred bytes of scans can keep the decoder busy for minutes. Real encoders write about ten.
enum { JPEG_MAX_SCANS = 500 };

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

static void jpeg_fail(j_common_ptr cinfo) { longjmp(((JpegError *)cinfo->err)->jump, 1); }

// Warnings (corrupt data that the decoder steps over) are not printed: what decodes is shown.
static void jpeg_quiet(j_common_ptr, int) {}

static void jpeg_scan_limit(j_common_ptr cinfo) {
  j_decompress_ptr d = (j_decompress_ptr)cinfo;
  if (d->is_decompressor && d->input_scan_number > JPEG_MAX_SCANS) jpeg_fail(cinfo);
}

int view_jpeg_threads(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return n < 1 ? 1 : n > 8 ? 8 : n;
}

// The scan as the threaded decoder takes it, from the headers libjpeg-turbo has read; false
// for anything but one baseline (or extended 8-bit Huffman) scan of all components in order.
static bool threaded_scan(j_decompress_ptr d, ViewJpegScan *scan) {
  const int nc = d->num_components;
  if (d->progressive_mode || d->arith_code || d->data_precision != 8) return false;
  if (!((nc == 1 && d->jpeg_color_space == JCS_GRAYSCALE) ||
        (nc == 3 && d->jpeg_color_space == JCS_YCbCr)))
    return false;
  if (d->comps_in_scan != nc || d->Ss != 0 || d->Se != 63 || d->Ah != 0 || d->Al != 0) return false;
  memset(scan, 0, sizeof *scan);
  scan->width = (int)d->image_width;
  scan->height = (int)d->image_height;
  scan->components = nc;
  for (int c = 0; c < nc; ++c) {
    const jpeg_component_info *comp = &d->comp_info[c];
    if (d->cur_comp_info[c] != comp) return false;
    // Table numbers as the headers give them (0..15), which libjpeg-turbo checks only later.
    if (comp->quant_tbl_no < 0 || comp->quant_tbl_no >= NUM_QUANT_TBLS || comp->dc_tbl_no < 0 ||
        comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 || comp->ac_tbl_no >= NUM_HUFF_TBLS)
      return false;
    const JQUANT_TBL *q = d->quant_tbl_ptrs[comp->quant_tbl_no];
    const JHUFF_TBL *dc = d->dc_huff_tbl_ptrs[comp->dc_tbl_no];
    const JHUFF_TBL *ac = d->ac_huff_tbl_ptrs[comp->ac_tbl_no];
    if (!q || !dc || !ac) return false;
    scan->h[c] = comp->h_samp_factor;
    scan->v[c] = comp->v_samp_factor;
    scan->quant[c] = q->quantval;
    scan->dc_bits[c] = dc->bits;
    scan->dc_vals[c] = dc->huffval;
    scan->ac_bits[c] = ac->bits;
    scan->ac_vals[c] = ac->huffval;
  }
  scan->restart = (int)d->restart_interval;
  scan->data = d->src->next_input_byte;
  scan->size = d->src->bytes_in_buffer;
  return true;
}

int view_jpeg_threaded_file(const unsigned char *bytes, size_t size, bool quarter, int threads,
                            ViewPicture *pic) {
  memset(pic, 0, sizeof *pic);
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return 1;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes, (unsigned long)size);
  jpeg_read_header(&d, TRUE);
  ViewJpegScan scan;
  const int done = threaded_scan(&d, &scan) ? view_jpeg_threaded(&scan, quarter, threads, pic) : 1;
  jpeg_destroy_decompress(&d);
  return done;
}

int view_jpeg_decode(const unsigned char *bytes, size_t size, long long max_pixels, int min_width,
                     int min_height, ViewPicture *pic, const char **why) {
  // On one processor the threaded decoder is slower than libjpeg-turbo: it decodes a little
  // more than the picture (to where the pieces meet) and keeps records of every block.
  const int threads = view_jpeg_threads();
  return view_jpeg_decode_threads(bytes, size, max_pixels, min_width, min_height, threads,
                                  threads > 1 ? (long long)VIEW_JPEG_THREADED_PIXELS : 1LL << 62,
                                  pic, why);
}

int view_jpeg_decode_threads(const unsigned char *bytes, size_t size, long long max_pixels,
                             int min_width, int min_height, int threads,
                             long long min_threaded_pixels, ViewPicture *pic, const char **why) {
  jpeg_decompress_struct d;
  JpegError err;
  jpeg_progress_mgr progress;
  memset(&progress, 0, sizeof progress);
  progress.progress_monitor = jpeg_scan_limit;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Volatile: set between setjmp and a longjmp back to it.
  unsigned char *volatile rgba = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    free(rgba);
    *why = "a JPEG that cannot be decoded";
    return -1;
  }
  jpeg_create_decompress(&d);
  d.progress = &progress;
  jpeg_mem_src(&d, bytes, (unsigned long)size);
  jpeg_read_header(&d, TRUE);
  if ((long long)d.image_width * d.image_height > max_pixels) {
    jpeg_destroy_decompress(&d);
    *why = "too large a picture";
    return -1;
  }
  // The decoder's own memory: a progressive picture keeps all of its coefficients (2 bytes a
  // sample, up to 4 components) while its scans come in.
  d.mem->max_memory_to_use =
      (long)((max_pixels < (1LL << 32) ? max_pixels : 1LL << 32) * 8 + (64 << 20));
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&d);
    return 1;  // left to the other decoder, which knows these inks
  }
  d.out_color_space = JCS_EXT_RGBA;
  // The smallest eighth of the picture (1, 2, 4 or 8 eighths: the fast inverse DCTs) that
  // still has the pixels asked for.
  d.scale_denom = 8;
  d.scale_num = min_width > 0 || min_height > 0 ? 1 : 8;
  for (; d.scale_num < 8; d.scale_num *= 2) {
    jpeg_calc_output_dimensions(&d);
    if ((int)d.output_width >= min_width && (int)d.output_height >= min_height) break;
  }
  // A large picture at its eighth or its quarter: the entropy decoding, nearly all of the work
  // there, on several threads. (Its quarter is the true 4 x 4 means, not the reduced inverse
  // DCT's samples.)
  ViewJpegScan scan;
  const bool eighth = d.scale_num == 1,
             quarter = d.scale_num == 2 && threads >= VIEW_JPEG_QUARTER_THREADS;
  if ((eighth || quarter) && (long long)d.image_width * d.image_height >= min_threaded_pixels &&
      threaded_scan(&d, &scan)) {
    if (view_jpeg_threaded(&scan, quarter, threads, pic) == 0) {
      jpeg_destroy_decompress(&d);
      return 0;
    }
  }
  jpeg_start_decompress(&d);
  const size_t row = (size_t)d.output_width * 4;
  rgba = (unsigned char *)malloc(row * d.output_height);
  if (!rgba) {
    jpeg_destroy_decompress(&d);
    *why = "out of memory";
    return -1;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[4];
    const JDIMENSION left = d.output_height - d.output_scanline, n = left < 4 ? left : 4;
    for (JDIMENSION k = 0; k < n; ++k) rows[k] = rgba + row * (d.output_scanline + k);
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  pic->width = (int)d.output_width;
  pic->height = (int)d.output_height;
  jpeg_destroy_decompress(&d);
  pic->rgba = rgba;
  pic->frame_count = 1;
  pic->has_alpha = 0;
  return 0;
}
