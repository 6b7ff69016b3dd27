// view_jpeg_threads.cpp -- a large baseline JPEG at 1/8 or 1/4 of each side, its entropy-coded
// data decoded on several threads at once.
//
// The scan's bytes are cut into as many pieces as threads. Piece 0 starts where the data does;
// every other piece starts at its first byte as though an MCU began there, which is a guess: its
// blocks are recorded (where each starts, bit position and place in the MCU, and what the
// picture needs of it) but not trusted. Once all pieces are done, each thread carries on past
// the end of its own piece from the state it reached there (the true state, once its records
// have met the true decoding) and stops at the first block that starts at a bit position, and a
// place in the MCU, where the next piece's thread also started a block: the two decodings are
// in the same state there, so from there on both go the same way. A thread that never meets
// such a block decodes the next piece itself, and so on. Chaining the records from piece 0 (the
// true start) through those meeting points gives every block of the scan in order; DC values
// are differences, summed in that order. A scan with restart markers needs none of this: its
// pieces are whole intervals between markers, whose starts are known.
//
// What is taken is exact: 1/8 is libjpeg-turbo's 1 x 1 inverse DCT of each block (its DC term,
// descaled and range-limited as it does; the chroma of 4:2:0 through its 2 x 2 inverse DCT, as
// it scales those blocks) with the chroma repeated and its YCbCr to RGB tables; 1/4 is the
// means of the picture's 4 x 4 squares, from each block's coefficients and the means of their
// cosines over those squares (over half a block only the odd ones and the zeroth count).
// Anything unusual met on the true path (a code that is not in its table, data that ends
// before the last block, a table libjpeg-turbo would refuse) returns 1, and libjpeg-turbo
// decodes the file as it always has.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <math.h>

#include "view/view_local.h"

namespace {

// Zero bytes after the data: a block that starts inside it reads at most 64 codes of 16 bits
// and 15 more (under 250 bytes), and a refill 8 bytes ahead.
enum { FAST_BITS = 10, MAX_BLOCKS_IN_MCU = 10, MAX_PIECES = 64, PAD_BYTES = 320 };

struct Huff {
  uint16_t fast[1 << FAST_BITS];  // code length << 8 | symbol; 0: a longer code
  int32_t maxcode[17];            // the last code of each length, -1 for none
  int32_t valoff[17];             // symbol index minus code, by length
  uint8_t vals[256];
};

// A block as one decoding met it: where it starts and its DC difference.
struct Rec {
  uint32_t pos;  // bit position in the data without its stuffing bytes
  int16_t dc;    // DC difference, as coded
  uint8_t blk;   // place in the MCU
  uint8_t pad;
};

// The bit reader: bits taken from the top of acc, n of them valid. The buffer has PAD_BYTES
// zero bytes past the data, so a block's refills never read outside it.
struct Bits {
  const uint8_t *buf;
  size_t byte;
  uint64_t acc;
  int n;
};

struct Piece {
  uint64_t start, end;  // bits
  Rec *recs;
  int32_t *extra;  // 4 a record where a block needs more than its DC (see BlockKind)
  size_t n1, n, cap;
  Bits br;  // the state where the piece's own decoding stopped
  int blk;
  bool alive;  // stopped at its end, not at an error
  int sync_piece;
  size_t sync_index;
};

// What a block gives besides its DC: nothing (its mean is the DC), the parts of libjpeg-turbo's
// 2 x 2 inverse DCT that do not depend on the DC (the chroma of 4:2:0 at 1/8, which it scales
// so, not by repeating), or the AC part of its 4 x 4 quadrants' means (1/16 units), for 1/4.
// A component with half the samples along a side needs 4 means along it at 1/4 (of 2 x 2, 2 x 4
// or 4 x 2 of its samples): those come from every coefficient, by the means of the cosines over
// each part (BLOCK_MEANS).
enum BlockKind { BLOCK_DC, BLOCK_IDCT2, BLOCK_QUADRANTS, BLOCK_MEANS };

// A barrier for the workers, whose number is known once they have started.
struct Gate {
  pthread_mutex_t lock;
  pthread_cond_t open;
  int parties, waiting;
  unsigned round;
};

void gate_wait(Gate *g) {
  pthread_mutex_lock(&g->lock);
  const unsigned round = g->round;
  if (++g->waiting == g->parties) {
    g->waiting = 0;
    ++g->round;
    pthread_cond_broadcast(&g->open);
  } else {
    while (round == g->round) pthread_cond_wait(&g->open, &g->lock);
  }
  pthread_mutex_unlock(&g->lock);
}

// A run of true records: blocks first .. first + n - 1 of the scan, records from .. of a piece.
struct Segment {
  int piece;
  size_t from, n, first;
};

struct Job {
  const ViewJpegScan *scan;
  int components, blocks_in_mcu;
  int comp_of[MAX_BLOCKS_IN_MCU];
  int kind[MAX_BLOCKS_IN_MCU];                       // BlockKind
  int bx[MAX_BLOCKS_IN_MCU], by[MAX_BLOCKS_IN_MCU];  // the block's place in its component's MCU
  bool extra;                                        // a kind other than BLOCK_DC
  const Huff *dc[MAX_BLOCKS_IN_MCU], *ac[MAX_BLOCKS_IN_MCU];
  int32_t weight[3][64];  // a component's weights for the quadrants' means, natural order
  size_t total;           // blocks in the scan
  int mcus_x;             // MCUs a row
  // Restart markers: every `restart` MCUs the data starts afresh at a byte, DC predictions 0,
  // after a marker RST0..RST7 in turn. Then the pieces are whole intervals between markers,
  // their starts known, and nothing is guessed.
  int restart;                       // 0: none
  size_t intervals;                  // of the scan
  size_t *interval_start;            // bytes, in the data without stuffing and markers
  size_t restarts[MAX_PIECES];       // markers whose FF is in the chunk
  size_t restart_bytes[MAX_PIECES];  // bytes of markers in the chunk
  size_t first_restart[MAX_PIECES];  // number of the chunk's first marker
  bool bad_restart[MAX_PIECES];      // a marker out of turn
  // The entropy-coded data as it is in the file, in chunks of one a worker.
  const unsigned char *raw;
  size_t raw_size, chunk[MAX_PIECES + 1];
  size_t stuffing[MAX_PIECES];    // stuffing bytes in the chunk before any marker
  size_t marker[MAX_PIECES];      // the chunk's first marker, or raw_size
  size_t end;                     // the first marker: the end of the data
  size_t offset[MAX_PIECES + 1];  // where each chunk goes without its stuffing
  uint8_t *data;                  // the data without stuffing, PAD_BYTES zeros after it
  uint64_t data_bits;
  Piece *pieces;
  int count;
  Segment segments[MAX_PIECES];
  int segment_count;
  uint32_t dc_sum[MAX_PIECES][3];  // each segment's DC differences, summed modulo 2^32
  bool bad_segment[MAX_PIECES];
  uint8_t *planes[3];
  int plane_width[3], shift_x[3], shift_y[3];
  int parts_x[3], parts_y[3];              // samples a block gives along each side
  int stride;                              // of a record's extra values
  float part_x[3][8][4], part_y[3][8][4];  // BLOCK_MEANS: each cosine's mean over each part
  int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
  uint8_t *rgba;
  int width, height;  // of rgba
  Gate gate;
  int result;  // 0, or 1 once the picture is left to libjpeg-turbo
};

// Zigzag position (libjpeg-turbo lets a run overshoot to 79, where its table repeats 63) to
// natural index.
const uint8_t natural[80] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                             63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

uint64_t load_be64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void refill(Bits *b) {
  b->acc |= load_be64(b->buf + b->byte) >> b->n;
  b->byte += (size_t)(63 - b->n) >> 3;
  b->n |= 56;
}

inline uint64_t bit_pos(const Bits *b) { return (uint64_t)b->byte * 8 - (uint64_t)b->n; }

Bits bits_at(const uint8_t *buf, uint64_t pos) {
  Bits b;
  b.buf = buf;
  b.byte = (size_t)(pos >> 3);
  b.acc = 0;
  b.n = 0;
  refill(&b);
  const int skip = (int)(pos & 7);
  b.acc <<= skip;
  b.n -= skip;
  return b;
}

// Builds the decoding tables of a Huffman table as libjpeg-turbo checks it; false where it
// would refuse the table.
bool huff_build(const uint8_t *bits, const uint8_t *vals, bool dc, Huff *h) {
  memset(h, 0, sizeof *h);
  int total = 0;
  for (int l = 1; l <= 16; ++l) total += bits[l];
  if (total > 256) return false;
  memcpy(h->vals, vals, (size_t)total);
  if (dc)
    for (int k = 0; k < total; ++k)
      if (vals[k] > 15) return false;
  int32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    h->valoff[l] = p - code;
    if (bits[l] == 0) {
      h->maxcode[l] = -1;
    } else {
      for (int k = 0; k < bits[l]; ++k, ++p, ++code) {
        if (code >= (int32_t)1 << l) return false;  // too many codes for the length
        if (l <= FAST_BITS) {
          const int shift = FAST_BITS - l;
          for (int j = 0; j < 1 << shift; ++j)
            h->fast[(code << shift) | j] = (uint16_t)(l << 8 | vals[p]);
        }
      }
      h->maxcode[l] = code - 1;
    }
    if (code >= (int32_t)1 << l) return false;  // no code may be all ones
    code <<= 1;
  }
  return true;
}

// A symbol, or -1 for bits that are no code. The reader holds at least 16 bits.
inline int huff_decode(const Huff *h, Bits *b) {
  const unsigned e = h->fast[b->acc >> (64 - FAST_BITS)];
  if (e) {
    const int len = (int)(e >> 8);
    b->acc <<= len;
    b->n -= len;
    return (int)(e & 0xFF);
  }
  for (int l = FAST_BITS + 1; l <= 16; ++l) {
    const int32_t code = (int32_t)(b->acc >> (64 - l));
    if (code <= h->maxcode[l]) {
      b->acc <<= l;
      b->n -= l;
      return h->vals[(h->valoff[l] + code) & 0xFF];
    }
  }
  return -1;
}

inline int take_signed(Bits *b, int s) {
  if (s == 0) return 0;
  const int x = (int)(b->acc >> (64 - s));
  b->acc <<= s;
  b->n -= s;
  return x < 1 << (s - 1) ? x - (1 << s) + 1 : x;
}

// libjpeg-turbo's 2 x 2 inverse DCT as its SSE2 code computes it (products kept to 16 bits,
// sums to 32, the first pass's odd columns saturated to 16 bits before the second, the result
// to a signed byte), which its C code matches wherever nothing overflows. The DC is known only
// once the chain is made, so the block keeps what does not depend on it: the odd part of
// column 0 and the odd parts of both rows (idct2_finish does the rest). coef: the block's
// coefficients in natural order.
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wrap_shl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }
inline int32_t saturate16(int32_t a) { return a < -32768 ? -32768 : a > 32767 ? 32767 : a; }

inline int32_t idct2_odd(int32_t d1, int32_t d3, int32_t d5, int32_t d7) {
  return (d1 * 29692 - d3 * 10426) + (d5 * 6967 - d7 * 5906);  // FIX(3.62..), (1.27..), ...
}

void idct2_ac(const int16_t *coef, const uint16_t *quant, int32_t *out) {
  auto deq = [&](int row, int col) -> int32_t {
    return (int16_t)(coef[row * 8 + col] * (int)quant[row * 8 + col]);
  };
  int32_t ws[2][8] = {{0}};
  for (int c = 1; c < 8; c += 2) {
    const int32_t tmp10 = deq(0, c) * (1 << 15);
    const int32_t tmp0 = idct2_odd(deq(1, c), deq(3, c), deq(5, c), deq(7, c));
    ws[0][c] = saturate16(wrap_add(wrap_add(tmp10, tmp0), 1 << 12) >> 13);
    ws[1][c] = saturate16(wrap_add(wrap_sub(tmp10, tmp0), 1 << 12) >> 13);
  }
  out[0] = idct2_odd(deq(1, 0), deq(3, 0), deq(5, 0), deq(7, 0));
  for (int r = 0; r < 2; ++r) out[1 + r] = idct2_odd(ws[r][1], ws[r][3], ws[r][5], ws[r][7]);
}

// The 2 x 2 samples from idct2_ac's values and the block's dequantised DC (16 bits).
void idct2_finish(int32_t dc, const int32_t *e, uint8_t *o, size_t row) {
  const int32_t tmp10 = dc * (1 << 15);
  const int32_t first[2] = {wrap_add(wrap_add(tmp10, e[0]), 1 << 12) >> 13,
                            wrap_add(wrap_sub(tmp10, e[0]), 1 << 12) >> 13};
  for (int r = 0; r < 2; ++r) {
    const int32_t t = wrap_shl(first[r], 15);
    const int32_t x0 = wrap_add(wrap_add(t, e[1 + r]), 1 << 19) >> 20;
    const int32_t x1 = wrap_add(wrap_sub(t, e[1 + r]), 1 << 19) >> 20;
    o[r * row] = (uint8_t)((x0 < -128 ? -128 : x0 > 127 ? 127 : x0) + 128);
    o[r * row + 1] = (uint8_t)((x1 < -128 ? -128 : x1 > 127 ? 127 : x1) + 128);
  }
}

// Decodes one block of the MCU's place blk; false on bits that are no code.
bool decode_block(const Job *job, Bits *b, int blk, Rec *rec, int32_t *extra) {
  if (b->n < 32) refill(b);
  const int sdc = huff_decode(job->dc[blk], b);
  if (sdc < 0) return false;
  rec->dc = (int16_t)take_signed(b, sdc);
  const Huff *ac = job->ac[blk];
  const int kind = job->kind[blk];
  if (kind == BLOCK_DC) {
    for (int k = 1; k < 64; ++k) {
      if (b->n < 32) refill(b);
      const int sym = huff_decode(ac, b);
      if (sym < 0) return false;
      const int r = sym >> 4, s = sym & 15;
      if (s) {
        k += r;
        b->acc <<= s;
        b->n -= s;
      } else {
        if (r != 15) break;
        k += 15;
      }
    }
    return true;
  }
  // The coefficients in natural order, as libjpeg-turbo keeps them (a run past 63 writes 63
  // again, the last write kept).
  // (Cleared by eight 16-byte stores: a memset of it was a slow string instruction.)
  typedef int16_t Lane __attribute__((vector_size(16)));
  union {
    int16_t coef[64];
    Lane lane[8];
  } block;
  const Lane zero = {0, 0, 0, 0, 0, 0, 0, 0};
  block.lane[0] = zero;
  block.lane[1] = zero;
  block.lane[2] = zero;
  block.lane[3] = zero;
  block.lane[4] = zero;
  block.lane[5] = zero;
  block.lane[6] = zero;
  block.lane[7] = zero;
  int16_t *coef = block.coef;
  for (int k = 1; k < 64; ++k) {
    if (b->n < 32) refill(b);
    const int sym = huff_decode(ac, b);
    if (sym < 0) return false;
    const int r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      coef[natural[k]] = (int16_t)take_signed(b, s);
    } else {
      if (r != 15) break;
      k += 15;
    }
  }
  const int c = job->comp_of[blk];
  if (kind == BLOCK_IDCT2) {
    idct2_ac(coef, job->scan->quant[c], extra);
    return true;
  }
  if (kind == BLOCK_MEANS) {
    // Separably: each row's sums over the parts along x, then those over the parts along y.
    const int nx = job->parts_x[c], ny = job->parts_y[c];
    const uint16_t *quant = job->scan->quant[c];
    float rows[8][4] = {{0}};
    coef[0] = 0;  // the DC comes with the chain
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        const int16_t f = coef[v * 8 + u];
        if (f == 0) continue;
        const float g = (float)(f * (int)quant[v * 8 + u]);
        for (int i = 0; i < 4; ++i) rows[v][i] += g * job->part_x[c][u][i];
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        float sum = 0;
        for (int v = 0; v < 8; ++v) sum += rows[v][i] * job->part_y[c][v][j];
        const float x = sum < -1e9f ? -1e9f : sum > 1e9f ? 1e9f : sum;
        extra[j * nx + i] = (int32_t)(x < 0 ? x - 0.5f : x + 0.5f);
      }
    return true;
  }
  // The quadrants' AC sums: u odd v 0, u 0 v odd, both odd; their signs by quadrant. In
  // integers (the weights in 1/1024 of the result's units): a chain of float additions was the
  // slowest part of the block.
  const int32_t *w = job->weight[c];
  int64_t s10 = 0, s01 = 0, s11[4] = {0, 0, 0, 0};
  for (int f = 1; f < 8; f += 2) {
    s10 += (int64_t)w[f] * coef[f];
    s01 += (int64_t)w[f * 8] * coef[f * 8];
    const int16_t *row = coef + f * 8;
    const int32_t *wr = w + f * 8;
    s11[f / 2] = (int64_t)wr[1] * row[1] + (int64_t)wr[3] * row[3] + (int64_t)wr[5] * row[5] +
                 (int64_t)wr[7] * row[7];
  }
  const int64_t odd = s11[0] + s11[1] + s11[2] + s11[3];
  const int64_t q[4] = {s10 + s01 + odd, -s10 + s01 - odd, s10 - s01 - odd, -s10 - s01 + odd};
  for (int k = 0; k < 4; ++k) {
    const int64_t x = (q[k] + 512) >> 10;
    extra[k] = (int32_t)(x < -(1 << 30) ? -(1 << 30) : x > 1 << 30 ? 1 << 30 : x);
  }
  return true;
}

// Decodes blocks from the reader's state until one would start at or past stop (true), or the
// bits are no code or run past the data, or the records are full (false).
bool decode_run(const Job *job, Piece *p, Bits *b, int *blk, uint64_t stop) {
  for (;;) {
    const uint64_t pos = bit_pos(b);
    if (pos >= stop) return true;
    if (p->n == p->cap) return false;
    Rec *rec = &p->recs[p->n];
    if (!decode_block(job, b, *blk, rec, job->extra ? p->extra + job->stride * p->n : nullptr))
      return false;
    if (bit_pos(b) > job->data_bits) return false;
    rec->pos = (uint32_t)pos;
    rec->blk = (uint8_t)*blk;
    ++p->n;
    if (++*blk == job->blocks_in_mcu) *blk = 0;
  }
}

// Past its own piece: decodes until a block starts where a later piece's decoding started one
// in the same place of the MCU.
void carry_on(const Job *job, int i) {
  Piece *p = &job->pieces[i];
  if (!p->alive || i == job->count - 1) return;
  Bits b = p->br;
  int blk = p->blk;
  int j = i + 1;
  size_t cursor = 0;
  for (;;) {
    const uint64_t pos = bit_pos(&b);
    while (j < job->count && pos >= job->pieces[j].end) {
      ++j;
      cursor = 0;
    }
    if (j == job->count) break;  // at the end of the data
    const Piece *next = &job->pieces[j];
    while (cursor < next->n1 && next->recs[cursor].pos < pos) ++cursor;
    if (cursor < next->n1 && next->recs[cursor].pos == pos && next->recs[cursor].blk == blk) {
      p->sync_piece = j;
      p->sync_index = cursor;
      return;
    }
    if (!decode_run(job, p, &b, &blk, pos + 1)) {
      p->alive = false;
      return;
    }
  }
}

inline bool is_restart(unsigned char m) { return m >= 0xD0 && m <= 0xD7; }

// Chunk i of the file's data: its stuffing bytes (each 00 after an FF), its restart markers
// where the scan has them, and its first other marker (an FF followed by anything else).
void survey_chunk(Job *job, int i) {
  const unsigned char *d = job->raw;
  const size_t n = job->raw_size, a = job->chunk[i], z = job->chunk[i + 1];
  size_t stuffing = 0, q = a > 0 ? a - 1 : 0;  // an FF just before the chunk may stuff its first
  size_t restarts = 0, restart_bytes = 0;
  job->marker[i] = n;
  while (q < z) {
    const unsigned char *ff = (const unsigned char *)memchr(d + q, 0xFF, z - q);
    if (!ff) break;
    q = (size_t)(ff - d);
    if (q + 1 < n && d[q + 1] == 0) {
      stuffing += q + 1 >= a && q + 1 < z;
      q += 2;
      continue;
    }
    if (job->restart && q + 1 < n && is_restart(d[q + 1])) {
      restarts += q >= a;
      restart_bytes += (q >= a) + (q + 1 < z);
      q += 2;
      continue;
    }
    if (q >= a) {
      job->marker[i] = q;
      break;
    }
    ++q;
  }
  job->stuffing[i] = stuffing;
  job->restarts[i] = restarts;
  job->restart_bytes[i] = restart_bytes;
}

// Chunk i without its stuffing (and restart markers), up to the end of the data, where the
// chunks before it end; where each interval after a marker starts.
void copy_chunk(Job *job, int i) {
  const unsigned char *d = job->raw;
  const size_t a = job->chunk[i], z = job->chunk[i + 1] < job->end ? job->chunk[i + 1] : job->end;
  size_t q = a, out = job->offset[i], marker = job->first_restart[i];
  while (q < z) {
    if (q > 0 && d[q - 1] == 0xFF && (d[q] == 0 || (job->restart && q == a && is_restart(d[q])))) {
      ++q;  // a stuffing byte, or the end of a marker begun in the chunk before
      continue;
    }
    const unsigned char *ff = (const unsigned char *)memchr(d + q, 0xFF, z - q);
    const size_t stop = ff ? (size_t)(ff - d) : z;
    memcpy(job->data + out, d + q, stop - q);
    out += stop - q;
    q = stop;
    if (q == z) break;
    if (job->restart && q + 1 < job->raw_size && is_restart(d[q + 1])) {
      job->bad_restart[i] |= d[q + 1] != 0xD0 + marker % 8;
      if (marker + 1 < job->intervals) job->interval_start[marker + 1] = out;
      ++marker;
      q += 2;
      continue;
    }
    job->data[out++] = 0xFF;  // a data byte; its stuffing follows
    ++q;
  }
  if (z == job->end && a <= job->end) memset(job->data + out, 0, PAD_BYTES);
}

// With restart markers: piece i's intervals decoded from their known starts, the DC values
// summed within each (kept whole in the records); false on bad data or an interval that runs
// past its marker.
bool decode_intervals(Job *job, int i, size_t *first_block) {
  Piece *p = &job->pieces[i];
  const size_t n = job->intervals, from = n * i / job->count, to = n * (i + 1) / job->count;
  const size_t mcus = job->total / job->blocks_in_mcu;
  *first_block = from * job->restart * job->blocks_in_mcu;
  for (size_t k = from; k < to; ++k) {
    const uint64_t end = k + 1 < n ? (uint64_t)job->interval_start[k + 1] * 8 : job->data_bits;
    Bits b = bits_at(job->data, (uint64_t)job->interval_start[k] * 8);
    const size_t left = mcus - k * job->restart;
    const size_t blocks = (left < (size_t)job->restart ? left : job->restart) * job->blocks_in_mcu;
    uint32_t pred[3] = {0, 0, 0};
    int blk = 0;
    for (size_t j = 0; j < blocks; ++j) {
      Rec *rec = &p->recs[p->n];
      if (p->n == p->cap ||
          !decode_block(job, &b, blk, rec, job->extra ? p->extra + job->stride * p->n : nullptr) ||
          bit_pos(&b) > end)
        return false;
      const int c = job->comp_of[blk];
      pred[c] += (uint32_t)(int32_t)rec->dc;
      rec->dc = (int16_t)pred[c];
      rec->blk = (uint8_t)blk;
      ++p->n;
      if (++blk == job->blocks_in_mcu) blk = 0;
    }
  }
  return true;
}

// The chain of true records from piece 0 on, as segments; false when it ends before the last
// block (the true decoding met bad data).
bool chain(Job *job) {
  int th = 0, n = 0;
  size_t k = 0, done = 0;
  while (done < job->total) {
    const Piece *p = &job->pieces[th];
    const size_t take = p->n - k < job->total - done ? p->n - k : job->total - done;
    if (take > 0) job->segments[n++] = {th, k, take, done};
    done += take;
    if (done == job->total) break;
    if (p->sync_piece < 0) return false;
    k = p->sync_index;
    th = p->sync_piece;
  }
  job->segment_count = n;
  return true;
}

// libjpeg-turbo's range limit after its inverse DCT: the value taken 10 bits wide, as signed.
inline uint8_t idct_limit(int64_t v) {
  const int x = (int)(((v + 512) & 1023) - 512) + 128;
  return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x);
}

inline uint8_t clamp255(int x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }

inline uint8_t clamp_wide(int64_t x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }

// Segment i's DC differences summed by component, and whether its places in the MCU run on.
void sum_segment(Job *job, int i) {
  const Segment *sg = &job->segments[i];
  const Rec *r = job->pieces[sg->piece].recs + sg->from;
  uint32_t sum[3] = {0, 0, 0};
  int blk = (int)(sg->first % (size_t)job->blocks_in_mcu);
  bool bad = false;
  for (size_t k = 0; k < sg->n; ++k) {
    bad |= r[k].blk != blk;
    if (!job->restart) sum[job->comp_of[blk]] += (uint32_t)(int32_t)r[k].dc;
    if (++blk == job->blocks_in_mcu) blk = 0;
  }
  memcpy(job->dc_sum[i], sum, sizeof sum);
  job->bad_segment[i] = bad;
}

// Segment i's samples into the component planes, its DC predictions from the segments before.
void fill_segment(Job *job, int i) {
  const Segment *sg = &job->segments[i];
  const Piece *p = &job->pieces[sg->piece];
  const ViewJpegScan *scan = job->scan;
  uint32_t pred[3] = {0, 0, 0};
  for (int j = 0; j < i; ++j)
    for (int c = 0; c < 3; ++c) pred[c] += job->dc_sum[j][c];
  const int bpm = job->blocks_in_mcu, mx = job->mcus_x, nc = job->components;
  const size_t mcu = sg->first / (size_t)bpm;
  int blk = (int)(sg->first % (size_t)bpm), mcu_x = (int)(mcu % (size_t)mx);
  size_t mcu_y = mcu / (size_t)mx;
  for (size_t k = 0; k < sg->n; ++k) {
    const size_t at = sg->from + k;
    const int c = job->comp_of[blk];
    pred[c] += (uint32_t)(int32_t)p->recs[at].dc;
    const int coef = job->restart ? p->recs[at].dc : (int16_t)pred[c];  // kept whole there
    const int hc = nc == 1 ? 1 : scan->h[c], vc = nc == 1 ? 1 : scan->v[c];
    const size_t x = (size_t)mcu_x * hc + job->bx[blk], y = mcu_y * vc + job->by[blk];
    const int q0 = scan->quant[c][0];
    const int kind = job->kind[blk];
    const size_t pw = (size_t)job->plane_width[c];
    if (kind == BLOCK_DC) {
      job->planes[c][y * pw + x] = idct_limit(((int64_t)coef * q0 + 4) >> 3);
    } else {
      const int32_t *e = p->extra + (size_t)job->stride * at;
      uint8_t *o = job->planes[c] + 2 * y * pw + 2 * x;
      if (kind == BLOCK_IDCT2) {
        idct2_finish((int16_t)(coef * q0), e, o, pw);
      } else if (kind == BLOCK_MEANS) {
        const int64_t dc16 = (int64_t)coef * q0 * 2 + 128 * 16 + 8;
        const int nx = job->parts_x[c], ny = job->parts_y[c];
        uint8_t *m = job->planes[c] + y * ny * pw + x * nx;
        for (int j = 0; j < ny; ++j, m += pw)
          for (int i = 0; i < nx; ++i) m[i] = clamp_wide((dc16 + e[j * nx + i]) >> 4);
      } else {
        const int64_t dc16 = (int64_t)coef * q0 * 2 + 128 * 16 + 8;
        o[0] = clamp_wide((dc16 + e[0]) >> 4);
        o[1] = clamp_wide((dc16 + e[1]) >> 4);
        o[pw] = clamp_wide((dc16 + e[2]) >> 4);
        o[pw + 1] = clamp_wide((dc16 + e[3]) >> 4);
      }
    }
    if (++blk == bpm) {
      blk = 0;
      if (++mcu_x == mx) {
        mcu_x = 0;
        ++mcu_y;
      }
    }
  }
}

// Rows y0 .. y1 - 1 of the picture from the planes: libjpeg-turbo's YCbCr to RGB, 16-bit fixed
// point rounded as its tables are, a component with half the samples repeated.
void colour_rows(Job *job, int y0, int y1) {
  const int w = job->width;
  for (int y = y0; y < y1; ++y) {
    uint8_t *o = job->rgba + (size_t)y * w * 4;
    const uint8_t *ly = job->planes[0] + (size_t)(y >> job->shift_y[0]) * job->plane_width[0];
    const int s0 = job->shift_x[0];
    if (job->components == 1) {
      for (int x = 0; x < w; ++x, o += 4) {
        o[0] = o[1] = o[2] = ly[x >> s0];
        o[3] = 255;
      }
      continue;
    }
    const uint8_t *lb = job->planes[1] + (size_t)(y >> job->shift_y[1]) * job->plane_width[1];
    const uint8_t *lr = job->planes[2] + (size_t)(y >> job->shift_y[2]) * job->plane_width[2];
    const int s1 = job->shift_x[1], s2 = job->shift_x[2];
    for (int x = 0; x < w; ++x, o += 4) {
      const int yy = ly[x >> s0], cb = lb[x >> s1], cr = lr[x >> s2];
      o[0] = clamp255(yy + job->cr_r[cr]);
      o[1] = clamp255(yy + ((job->cb_g[cb] + job->cr_g[cr]) >> 16));
      o[2] = clamp255(yy + job->cb_b[cb]);
      o[3] = 255;
    }
  }
}

// One worker's share of every step, the steps parted by the gate. Every worker takes the same
// decisions from the same shared results, so all pass the same gates.
void decode_pieces(Job *job, int i);

void work(Job *job, int i) {
  const int count = job->count;
  survey_chunk(job, i);
  gate_wait(&job->gate);
  // Where the data ends, whether a picture's end follows it, and where each chunk goes.
  size_t end = job->raw_size;
  for (int j = 0; j < count; ++j)
    if (job->marker[j] < end) end = job->marker[j];
  size_t m = end;
  while (m < job->raw_size && job->raw[m] == 0xFF) ++m;
  if (m >= job->raw_size || job->raw[m] != 0xD9) return;  // another scan, a restart, ...
  if (job->restart) {
    size_t markers = 0;
    for (int j = 0; j < count; ++j)
      if (job->chunk[j] < end) markers += job->restarts[j];
    if (markers + 1 != job->intervals) return;  // libjpeg-turbo resynchronises
  }
  if (i == 0) {
    job->end = end;
    size_t at = 0;
    for (int j = 0; j < count; ++j) {
      job->offset[j] = at;
      const size_t z = job->chunk[j + 1] < end ? job->chunk[j + 1] : end;
      if (job->chunk[j] < z) at += z - job->chunk[j] - job->stuffing[j] - job->restart_bytes[j];
    }
    for (int j = 0, k = 0; j < count; k += (int)job->restarts[j++]) job->first_restart[j] = k;
    job->offset[count] = at;
    job->data_bits = (uint64_t)at * 8;
    for (int j = 0; j < count; ++j) {
      job->pieces[j].start = (uint64_t)job->offset[j] * 8;
      job->pieces[j].end = (uint64_t)job->offset[j + 1] * 8;
    }
  }
  gate_wait(&job->gate);
  if (job->chunk[i] < job->end || i == 0) copy_chunk(job, i);
  gate_wait(&job->gate);
  for (int j = 0; j < count; ++j)
    if (job->bad_restart[j]) return;
  if (job->restart) {
    size_t first = 0;
    job->pieces[i].alive = decode_intervals(job, i, &first);
    job->pieces[i].sync_index = first;  // the piece's first block, for the segments
    gate_wait(&job->gate);
    if (i == 0) {
      int n = 0;
      for (int j = 0; j < count; ++j) {
        const Piece *pj = &job->pieces[j];
        if (!pj->alive) job->result = 1;
        if (pj->n > 0) job->segments[n++] = {j, 0, pj->n, pj->sync_index};
      }
      job->segment_count = n;
    }
  } else {
    decode_pieces(job, i);
  }
  gate_wait(&job->gate);
  if (job->result) return;
  if (i < job->segment_count) sum_segment(job, i);
  gate_wait(&job->gate);
  for (int j = 0; j < job->segment_count; ++j)
    if (job->bad_segment[j]) return;
  if (i < job->segment_count) fill_segment(job, i);
  gate_wait(&job->gate);
  colour_rows(job, (int)((long long)job->height * i / count),
              (int)((long long)job->height * (i + 1) / count));
}

// Without restart markers: piece i decoded from its guessed start, then on to where a later
// piece's decoding meets it; the chain made of the pieces. Passes two gates.
void decode_pieces(Job *job, int i) {
  Piece *p = &job->pieces[i];
  Bits b = bits_at(job->data, p->start);
  int blk = 0;
  p->alive = decode_run(job, p, &b, &blk, p->end);
  p->n1 = p->n;
  p->br = b;
  p->blk = blk;
  gate_wait(&job->gate);
  carry_on(job, i);
  gate_wait(&job->gate);
  if (i == 0 && !chain(job)) job->result = 1;
}

struct Worker {
  Job *job;
  int index;
  pthread_mutex_t *start_lock;
  pthread_cond_t *start;
  int *go;  // 0 waiting, 1 work, -1 stop
};

void *worker_main(void *arg) {
  Worker *w = (Worker *)arg;
  pthread_mutex_lock(w->start_lock);
  while (*w->go == 0) pthread_cond_wait(w->start, w->start_lock);
  const int go = *w->go;
  pthread_mutex_unlock(w->start_lock);
  if (go > 0) work(w->job, w->index);
  return nullptr;
}

}  // namespace

int view_jpeg_threaded(const ViewJpegScan *scan, bool quarter, int threads, ViewPicture *pic) {
  memset(pic, 0, sizeof *pic);
  const int nc = scan->components;
  if ((nc != 1 && nc != 3) || scan->width < 1 || scan->height < 1) return 1;
  if (scan->size >= (size_t)1 << 28) return 1;  // bit positions are kept in 32 bits
  // Each thread may keep a record of every block (24 bytes with the quarter's means, 72 with
  // those of subsampled chroma): up to 64 Mpixels, a few hundred megabytes of address space at
  // most, of which only what is written is ever mapped.
  if ((long long)scan->width * scan->height > VIEW_JPEG_THREADED_MAX_PIXELS) return 1;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < nc; ++c) {
    if (scan->h[c] < 1 || scan->h[c] > 2 || scan->v[c] < 1 || scan->v[c] > 2) return 1;
    if (scan->h[c] > hmax) hmax = scan->h[c];
    if (scan->v[c] > vmax) vmax = scan->v[c];
    for (int k = 0; k < 64; ++k)
      if (scan->quant[c][k] > 32767) return 1;  // libjpeg-turbo keeps them as shorts
  }
  Job *job = (Job *)calloc(1, sizeof(Job));
  if (!job) return 1;
  job->scan = scan;
  job->components = nc;
  // Blocks of each component: a lone component is not interleaved (one block an MCU, as many
  // as its own samples need); three come in MCUs of hmax x vmax blocks of luma's size.
  int bw[3], bh[3];
  if (nc == 1) {
    bw[0] = (int)(((long long)scan->width * scan->h[0] + 8 * hmax - 1) / (8 * hmax));
    bh[0] = (int)(((long long)scan->height * scan->v[0] + 8 * vmax - 1) / (8 * vmax));
    job->blocks_in_mcu = 1;
    job->mcus_x = bw[0];
    job->total = (size_t)bw[0] * bh[0];
  } else {
    const int mx = (scan->width + 8 * hmax - 1) / (8 * hmax);
    const int my = (scan->height + 8 * vmax - 1) / (8 * vmax);
    int n = 0;
    for (int c = 0; c < nc; ++c) {
      bw[c] = mx * scan->h[c];
      bh[c] = my * scan->v[c];
      n += scan->h[c] * scan->v[c];
    }
    if (n > MAX_BLOCKS_IN_MCU) {
      free(job);
      return 1;
    }
    job->blocks_in_mcu = n;
    job->mcus_x = mx;
    job->total = (size_t)mx * my * n;
  }
  Huff *tables = (Huff *)malloc(sizeof(Huff) * 2 * nc);
  if (!tables) {
    free(job);
    return 1;
  }
  for (int c = 0; c < nc; ++c)
    if (!huff_build(scan->dc_bits[c], scan->dc_vals[c], true, &tables[2 * c]) ||
        !huff_build(scan->ac_bits[c], scan->ac_vals[c], false, &tables[2 * c + 1])) {
      free(tables);
      free(job);
      return 1;
    }
  // Samples a block gives along each side: 2 for 1/4, and where libjpeg-turbo scales a
  // component's blocks to 2 x 2 at 1/8 (half as many samples as the most along both sides).
  int side[3];
  for (int c = 0; c < nc; ++c)
    side[c] = quarter || (scan->h[c] * 2 == hmax && scan->v[c] * 2 == vmax) ? 2 : 1;
  job->stride = 4;
  for (int c = 0; c < nc; ++c) {
    job->parts_x[c] = quarter ? 2 * hmax / scan->h[c] : side[c];
    job->parts_y[c] = quarter ? 2 * vmax / scan->v[c] : side[c];
    if (job->parts_x[c] * job->parts_y[c] > job->stride) job->stride = 16;
  }
  for (int c = 0, b = 0; c < nc; ++c)
    for (int k = 0; k < (nc == 1 ? 1 : scan->h[c] * scan->v[c]); ++k, ++b) {
      job->comp_of[b] = c;
      job->kind[b] = !quarter ? (side[c] == 2 ? BLOCK_IDCT2 : BLOCK_DC)
                     : job->parts_x[c] == 2 && job->parts_y[c] == 2 ? BLOCK_QUADRANTS
                                                                    : BLOCK_MEANS;
      job->extra = job->extra || job->kind[b] != BLOCK_DC;
      job->dc[b] = &tables[2 * c];
      job->ac[b] = &tables[2 * c + 1];
      job->bx[b] = nc == 1 ? 0 : k % scan->h[c];
      job->by[b] = nc == 1 ? 0 : k / scan->h[c];
    }
  // BLOCK_MEANS: C(u) / 2 times the mean of cos((2x + 1) u pi / 16) over each of n equal parts
  // of the block, along x in 1/16 units (the 16 and the DCT's other factors there).
  for (int c = 0; c < nc; ++c)
    for (int axis = 0; axis < 2; ++axis) {
      const int n = axis == 0 ? job->parts_x[c] : job->parts_y[c];
      for (int f = 0; f < 8; ++f)
        for (int i = 0; i < 4; ++i) {
          double sum = 0;
          for (int x = i * 8 / n; i < n && x < (i + 1) * 8 / n; ++x)
            sum += cos((2 * x + 1) * f * M_PI / 16);
          const double mean = i < n ? sum * n / 8 : 0, cf = f ? 1 : M_SQRT1_2;
          (axis == 0 ? job->part_x : job->part_y)[c][f][i] =
              (float)(cf / 2 * mean * (axis == 0 ? 16 : 1));
        }
    }
  // A quadrant's mean, for the coefficient F(u, v) times its quantiser: C(u) C(v) / 4 times the
  // means of the two cosines over the first half of the block (in 1/16 units, times 1024).
  double half_mean[8];
  for (int f = 0; f < 8; ++f) {
    double sum = 0;
    for (int x = 0; x < 4; ++x) sum += cos((2 * x + 1) * f * M_PI / 16);
    half_mean[f] = sum / 4;
  }
  for (int c = 0; c < nc; ++c)
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
        job->weight[c][v * 8 + u] = (int32_t)lrint(1024 * 16 * cu * cv / 4 * half_mean[u] *
                                                   half_mean[v] * scan->quant[c][v * 8 + u]);
      }
  for (int i = 0; i < 256; ++i) {
    const long x = i - 128, one_half = 1L << 15;
    job->cr_r[i] = (int)((91881L * x + one_half) >> 16);   // 1.40200
    job->cb_b[i] = (int)((116130L * x + one_half) >> 16);  // 1.77200
    job->cr_g[i] = (int)(-46802L * x);                     // 0.71414
    job->cb_g[i] = (int)(-22554L * x + one_half);          // 0.34414
  }

  const int count = threads < 1 ? 1 : threads > MAX_PIECES ? MAX_PIECES : threads;
  job->count = count;
  job->restart = scan->restart > 0 ? scan->restart : 0;
  const size_t mcus = job->total / (size_t)job->blocks_in_mcu;
  job->intervals = job->restart ? (mcus + job->restart - 1) / job->restart : 0;
  job->raw = scan->data;
  job->raw_size = scan->size;
  for (int i = 0; i <= count; ++i) job->chunk[i] = scan->size * i / count;
  const int div = quarter ? 4 : 8;
  job->width = (scan->width + div - 1) / div;
  job->height = (scan->height + div - 1) / div;
  const int per_block = quarter ? 2 : 1;
  for (int c = 0; c < nc; ++c) {
    job->plane_width[c] = bw[c] * job->parts_x[c];
    job->shift_x[c] = hmax * per_block / (scan->h[c] * job->parts_x[c]) - 1;
    job->shift_y[c] = vmax * per_block / (scan->v[c] * job->parts_y[c]) - 1;
  }
  // Records: every decoding holds at most as many as the scan's blocks (a guessed start may
  // find more, and stops there), so the memory is bounded by the picture's size; untouched
  // pages are never mapped in.
  const size_t cap = job->total + 1;
  Piece pieces[MAX_PIECES];
  memset(pieces, 0, sizeof pieces);
  Rec *recs = (Rec *)malloc(sizeof(Rec) * cap * count);
  const size_t stride = (size_t)job->stride;
  int32_t *extra = job->extra ? (int32_t *)malloc(sizeof(int32_t) * stride * cap * count) : nullptr;
  job->data = (uint8_t *)malloc(scan->size + PAD_BYTES);
  job->interval_start = (size_t *)calloc(job->intervals + 1, sizeof(size_t));
  job->rgba = (uint8_t *)malloc((size_t)job->width * job->height * 4);
  bool ok = recs && (extra || !job->extra) && job->data && job->rgba && job->interval_start;
  for (int c = 0; c < nc; ++c)
    ok = ok && (job->planes[c] =
                    (uint8_t *)malloc((size_t)bw[c] * bh[c] * job->parts_x[c] * job->parts_y[c]));
  int result = ok ? 0 : 1;  // without memory for its records, libjpeg-turbo may still decode it
  if (ok) {
    for (int i = 0; i < count; ++i) {
      Piece *p = &pieces[i];
      p->recs = recs + cap * i;
      p->extra = job->extra ? extra + stride * cap * i : nullptr;
      p->cap = cap;
      p->sync_piece = -1;
    }
    job->pieces = pieces;
    // The workers start together once all are there: without one of them the gates would
    // never open, so a thread that cannot be made leaves the picture to libjpeg-turbo.
    pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t start = PTHREAD_COND_INITIALIZER;
    int go = 0;
    pthread_t ids[MAX_PIECES];
    Worker workers[MAX_PIECES];
    int started = 1;
    for (; started < count; ++started) {
      workers[started] = {job, started, &start_lock, &start, &go};
      if (pthread_create(&ids[started], nullptr, worker_main, &workers[started]) != 0) break;
    }
    pthread_mutex_init(&job->gate.lock, nullptr);
    pthread_cond_init(&job->gate.open, nullptr);
    job->gate.parties = count;
    pthread_mutex_lock(&start_lock);
    go = started == count ? 1 : -1;
    pthread_cond_broadcast(&start);
    pthread_mutex_unlock(&start_lock);
    if (go > 0) work(job, 0);
    for (int i = 1; i < started; ++i) pthread_join(ids[i], nullptr);
    pthread_cond_destroy(&job->gate.open);
    pthread_mutex_destroy(&job->gate.lock);
    // Done only if every step ran: the colour step is the last, reached by all or none.
    bool whole = go > 0 && job->result == 0 && job->segment_count > 0;
    for (int j = 0; whole && j < job->segment_count; ++j) whole = !job->bad_segment[j];
    result = whole && job->end > 0 ? 0 : 1;
  }
  free(recs);
  free(extra);
  free(job->data);
  free(job->interval_start);
  for (uint8_t *plane : job->planes) free(plane);
  free(tables);
  if (result == 0) {
    pic->width = job->width;
    pic->height = job->height;
    pic->rgba = job->rgba;
    pic->frame_count = 1;
    pic->has_alpha = 0;
  } else {
    free(job->rgba);
  }
  free(job);
  return result;
}
