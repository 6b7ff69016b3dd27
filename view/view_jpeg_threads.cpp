// view_jpeg_threads.cpp -- a large baseline JPEG at 1/8 or 1/4 of each side, its entropy-coded
// data decoded on several threads at once.
//
// The scan's bytes are cut into as many pieces as threads. Piece 0 starts where the data does;
// every other piece starts at its first byte as though an MCU began there, which is a guess: its
// blocks are recorded (where each starts, bit position and place in the MCU, and what the
// picture needs of it) but not trusted. Once all pieces are done, each thread carries on past
// the end of its own piece from the state it reached there, which is the true state wherever its
// own start was, and stops at the first block that starts at a bit position, and a place in the
// MCU, where the next piece's thread also started a block: the two decodings are in the same
// state there, so from there on the next piece's records are the true ones. A thread that never
// meets such a block decodes the next piece itself, and so on. Chaining the records from piece 0
// then gives every block of the scan in order; DC values are differences, summed in that order.
//
// What is taken is exact: 1/8 is libjpeg-turbo's 1 x 1 inverse DCT of each block (its DC term,
// descaled and range-limited as it does) with the chroma repeated and its YCbCr to RGB tables;
// 1/4 is each block's four 4 x 4 quadrant means, computed from the coefficients whose cosines
// do not average out over half a block. Anything unusual met on the true path (a code that is
// not in its table, data that ends before the last block, a table libjpeg-turbo would refuse)
// returns 1, and libjpeg-turbo decodes the file as it always has.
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

// What a block gives besides its DC: nothing (its mean is the DC), the AC part of libjpeg-turbo's
// 2 x 2 inverse DCT before its last rounding (the chroma of 4:2:0 at 1/8, which it scales so,
// not by repeating), or the AC part of its 4 x 4 quadrants' means (1/16 units), for 1/4.
enum BlockKind { BLOCK_DC, BLOCK_IDCT2, BLOCK_QUADRANTS };

struct Job {
  const ViewJpegScan *scan;
  int blocks_in_mcu;
  int comp_of[MAX_BLOCKS_IN_MCU];
  int kind[MAX_BLOCKS_IN_MCU];  // BlockKind
  bool extra;                   // a kind other than BLOCK_DC
  const Huff *dc[MAX_BLOCKS_IN_MCU], *ac[MAX_BLOCKS_IN_MCU];
  float weight[3][24];  // a component's AC weights (quant included), in the order of slot_of
  const uint8_t *data;
  uint64_t data_bits;
  Piece *pieces;
  int count;
  // Pieces whose own decoding is done; the carrying on waits for all of them.
  pthread_mutex_t lock;
  pthread_cond_t all_done;
  int done;
};

// Zigzag position (libjpeg-turbo lets a run overshoot to 79, where its table repeats 63) to
// natural index.
const uint8_t natural[80] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                             63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The frequencies whose mean over half a block is not 0: 0, 1, 3, 5, 7.
bool counts(int f) { return f == 0 || (f & 1); }

// The slots of the 24 AC coefficients that the quadrant means need (natural index), -1 for
// the others; slots 0..3 are u odd v 0, 4..7 u 0 v odd, 8..23 both odd.
struct Slots {
  int8_t of[64];
  uint8_t index[24];
};

Slots make_slots() {
  Slots s;
  memset(s.of, -1, sizeof s.of);
  int k = 0;
  for (int pass = 0; pass < 3; ++pass)
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        if (!counts(u) || !counts(v) || (u == 0 && v == 0)) continue;
        const int kind = v == 0 ? 0 : u == 0 ? 1 : 2;
        if (kind != pass) continue;
        s.of[v * 8 + u] = (int8_t)k;
        s.index[k++] = (uint8_t)(v * 8 + u);
      }
  return s;
}

const Slots slots = make_slots();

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
      for (int k = 0; k < bits[l]; ++k, ++p, ++code)
        if (l <= FAST_BITS) {
          const int shift = FAST_BITS - l;
          for (int j = 0; j < 1 << shift; ++j)
            h->fast[(code << shift) | j] = (uint16_t)(l << 8 | vals[p]);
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

// libjpeg-turbo's 2 x 2 inverse DCT of a block without its DC (which the caller adds, as
// DC * quantiser << 17, before the last descaling by 20 bits): the odd part of each of
// columns 0, 1, 3, 5, 7 and then of both rows, the products kept to 16 bits as its SIMD code
// keeps them. coef: the 24 AC coefficients in slot order.
void idct2_ac(const int *coef, const uint16_t *quant, int32_t *out) {
  auto deq = [&](int row, int col) -> int32_t {
    const int slot = slots.of[row * 8 + col];
    return slot < 0 ? 0 : (int16_t)(coef[slot] * (int)quant[row * 8 + col]);
  };
  auto odd = [](int64_t d1, int64_t d3, int64_t d5, int64_t d7) {
    return d1 * 29692 - d3 * 10426 + d5 * 6967 - d7 * 5906;  // FIX(3.62..), (1.27..), ...
  };
  static const int cols[5] = {0, 1, 3, 5, 7};
  int64_t ws[2][8] = {{0}};
  for (int c : cols) {
    const int64_t tmp10 = (int64_t)(c == 0 ? 0 : deq(0, c)) * (1 << 15);
    const int64_t tmp0 = odd(deq(1, c), deq(3, c), deq(5, c), deq(7, c));
    ws[0][c] = (tmp10 + tmp0 + (1 << 12)) >> 13;
    ws[1][c] = (tmp10 - tmp0 + (1 << 12)) >> 13;
  }
  for (int r = 0; r < 2; ++r) {
    const int64_t tmp10 = ws[r][0] * (1 << 15);
    const int64_t tmp0 = odd(ws[r][1], ws[r][3], ws[r][5], ws[r][7]);
    out[2 * r] = (int32_t)(tmp10 + tmp0);
    out[2 * r + 1] = (int32_t)(tmp10 - tmp0);
  }
}

// Decodes one block of the MCU's place blk; false on bits that are no code.
bool decode_block(const Job *job, Bits *b, int blk, Rec *rec, int32_t *extra) {
  if (b->n < 32) refill(b);
  const int sdc = huff_decode(job->dc[blk], b);
  if (sdc < 0) return false;
  rec->dc = (int16_t)take_signed(b, sdc);
  const Huff *ac = job->ac[blk];
  if (job->kind[blk] == BLOCK_DC) {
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
  int coef[24] = {0};
  for (int k = 1; k < 64; ++k) {
    if (b->n < 32) refill(b);
    const int sym = huff_decode(ac, b);
    if (sym < 0) return false;
    const int r = sym >> 4, s = sym & 15;
    if (s) {
      k += r;
      const int v = take_signed(b, s);
      const int slot = slots.of[natural[k]];
      if (slot >= 0) coef[slot] = (int16_t)v;
    } else {
      if (r != 15) break;
      k += 15;
    }
  }
  if (job->kind[blk] == BLOCK_IDCT2) {
    idct2_ac(coef, job->scan->quant[job->comp_of[blk]], extra);
    return true;
  }
  const float *w = job->weight[job->comp_of[blk]];
  float s10 = 0, s01 = 0, s11 = 0;
  for (int k = 0; k < 4; ++k) s10 += w[k] * (float)coef[k];
  for (int k = 4; k < 8; ++k) s01 += w[k] * (float)coef[k];
  for (int k = 8; k < 24; ++k) s11 += w[k] * (float)coef[k];
  const float q[4] = {s10 + s01 + s11, -s10 + s01 - s11, s10 - s01 - s11, -s10 - s01 + s11};
  for (int k = 0; k < 4; ++k) {
    const float x = q[k] < -32767.f ? -32767.f : q[k] > 32767.f ? 32767.f : q[k];
    extra[k] = (int32_t)lrintf(x);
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
    if (!decode_block(job, b, *blk, rec, job->extra ? p->extra + 4 * p->n : nullptr)) return false;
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

void decode_piece(Job *job, int i) {
  Piece *p = &job->pieces[i];
  Bits b = bits_at(job->data, p->start);
  int blk = 0;
  p->alive = decode_run(job, p, &b, &blk, p->end);
  p->n1 = p->n;
  p->br = b;
  p->blk = blk;
  pthread_mutex_lock(&job->lock);
  if (++job->done == job->count) pthread_cond_broadcast(&job->all_done);
  pthread_mutex_unlock(&job->lock);
}

void wait_all(Job *job) {
  pthread_mutex_lock(&job->lock);
  while (job->done < job->count) pthread_cond_wait(&job->all_done, &job->lock);
  pthread_mutex_unlock(&job->lock);
}

struct Worker {
  Job *job;
  int index;
};

void *worker_main(void *arg) {
  Worker *w = (Worker *)arg;
  decode_piece(w->job, w->index);
  wait_all(w->job);
  carry_on(w->job, w->index);
  return nullptr;
}

// libjpeg-turbo's range limit after its inverse DCT: the value taken 10 bits wide, as signed.
inline uint8_t idct_limit(int64_t v) {
  const int x = (int)(((v + 512) & 1023) - 512) + 128;
  return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x);
}

inline uint8_t clamp255(int x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }

inline uint8_t clamp_wide(int64_t x) { return (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }

}  // namespace

int view_jpeg_threaded(const ViewJpegScan *scan, bool quarter, int threads, ViewPicture *pic) {
  memset(pic, 0, sizeof *pic);
  const int nc = scan->components;
  if ((nc != 1 && nc != 3) || scan->width < 1 || scan->height < 1) return 1;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < nc; ++c) {
    if (scan->h[c] < 1 || scan->h[c] > 2 || scan->v[c] < 1 || scan->v[c] > 2) return 1;
    if (scan->h[c] > hmax) hmax = scan->h[c];
    if (scan->v[c] > vmax) vmax = scan->v[c];
    for (int k = 0; k < 64; ++k)
      if (scan->quant[c][k] > 32767) return 1;  // libjpeg-turbo keeps them as shorts
  }
  Job job;
  memset(&job, 0, sizeof job);
  job.scan = scan;
  // Blocks of each component: a lone component is not interleaved (one block an MCU, as many
  // as its own samples need); three come in MCUs of hmax x vmax blocks of luma's size.
  int bw[3], bh[3];
  size_t total;
  if (nc == 1) {
    bw[0] = (int)(((long long)scan->width * scan->h[0] + 8 * hmax - 1) / (8 * hmax));
    bh[0] = (int)(((long long)scan->height * scan->v[0] + 8 * vmax - 1) / (8 * vmax));
    job.blocks_in_mcu = 1;
    total = (size_t)bw[0] * bh[0];
  } else {
    const int mx = (scan->width + 8 * hmax - 1) / (8 * hmax);
    const int my = (scan->height + 8 * vmax - 1) / (8 * vmax);
    int n = 0;
    for (int c = 0; c < nc; ++c) {
      bw[c] = mx * scan->h[c];
      bh[c] = my * scan->v[c];
      n += scan->h[c] * scan->v[c];
    }
    if (n > MAX_BLOCKS_IN_MCU) return 1;
    job.blocks_in_mcu = n;
    total = (size_t)mx * my * n;
  }
  Huff *tables = (Huff *)malloc(sizeof(Huff) * 2 * nc);
  if (!tables) return -1;
  for (int c = 0; c < nc; ++c)
    if (!huff_build(scan->dc_bits[c], scan->dc_vals[c], true, &tables[2 * c]) ||
        !huff_build(scan->ac_bits[c], scan->ac_vals[c], false, &tables[2 * c + 1])) {
      free(tables);
      return 1;
    }
  // Samples a block gives along each side: 2 for 1/4, and where libjpeg-turbo scales a
  // component's blocks to 2 x 2 at 1/8 (half as many samples as the most along both sides).
  int side[3];
  for (int c = 0; c < nc; ++c)
    side[c] = quarter || (scan->h[c] * 2 == hmax && scan->v[c] * 2 == vmax) ? 2 : 1;
  for (int c = 0, b = 0; c < nc; ++c)
    for (int k = 0; k < (nc == 1 ? 1 : scan->h[c] * scan->v[c]); ++k, ++b) {
      job.comp_of[b] = c;
      job.kind[b] = quarter ? BLOCK_QUADRANTS : side[c] == 2 ? BLOCK_IDCT2 : BLOCK_DC;
      job.extra = job.extra || job.kind[b] != BLOCK_DC;
      job.dc[b] = &tables[2 * c];
      job.ac[b] = &tables[2 * c + 1];
    }
  // A quadrant's mean, for the coefficient F(u, v) times its quantiser: C(u) C(v) / 4 times the
  // means of the two cosines over the first half of the block (times 16: 1/16 units).
  double half_mean[8];
  for (int f = 0; f < 8; ++f) {
    double s = 0;
    for (int x = 0; x < 4; ++x) s += cos((2 * x + 1) * f * M_PI / 16);
    half_mean[f] = s / 4;
  }
  for (int c = 0; c < nc; ++c)
    for (int k = 0; k < 24; ++k) {
      const int u = slots.index[k] % 8, v = slots.index[k] / 8;
      const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
      job.weight[c][k] =
          (float)(16 * cu * cv / 4 * half_mean[u] * half_mean[v] * scan->quant[c][slots.index[k]]);
    }

  // The data without its stuffing: the scan ends at the first marker, which must be the
  // picture's end (another scan, a restart or anything else is left to libjpeg-turbo).
  const unsigned char *d = scan->data;
  const size_t size = scan->size;
  uint8_t *clean = (uint8_t *)malloc(size + PAD_BYTES);
  if (!clean) {
    free(tables);
    return -1;
  }
  size_t in = 0, out = 0;
  bool ended = false;
  for (;;) {
    const unsigned char *ff = (const unsigned char *)memchr(d + in, 0xFF, size - in);
    const size_t run = (ff ? (size_t)(ff - d) : size) - in;
    memcpy(clean + out, d + in, run);
    out += run;
    in += run;
    if (!ff || in + 1 >= size) break;
    if (d[in + 1] == 0) {
      clean[out++] = 0xFF;
      in += 2;
      continue;
    }
    size_t m = in + 1;
    while (m < size && d[m] == 0xFF) ++m;
    ended = m < size && d[m] == 0xD9;
    break;
  }
  memset(clean + out, 0, PAD_BYTES);
  if (!ended || out >= (size_t)1 << 28) {
    free(clean);
    free(tables);
    return 1;
  }
  job.data = clean;
  job.data_bits = (uint64_t)out * 8;

  int count = threads < 1 ? 1 : threads > MAX_PIECES ? MAX_PIECES : threads;
  // Records: every decoding holds at most as many as the scan's blocks (a guessed start may
  // find more, and stops there: the memory is bounded by the picture's size).
  const size_t cap = total + 1;
  Piece pieces[MAX_PIECES];
  memset(pieces, 0, sizeof pieces);
  Rec *recs = (Rec *)malloc(sizeof(Rec) * cap * count);
  int32_t *extra = job.extra ? (int32_t *)malloc(sizeof(int32_t) * 4 * cap * count) : nullptr;
  uint8_t *planes[3] = {nullptr, nullptr, nullptr};
  bool planes_ok = true;
  for (int c = 0; c < nc; ++c)
    planes_ok =
        planes_ok && (planes[c] = (uint8_t *)malloc((size_t)bw[c] * bh[c] * side[c] * side[c]));
  if (!recs || (job.extra && !extra) || !planes_ok) {
    free(recs);
    free(extra);
    for (uint8_t *p : planes) free(p);
    free(clean);
    free(tables);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    Piece *p = &pieces[i];
    p->start = (uint64_t)(out * i / count) * 8;
    p->end = (uint64_t)(out * (i + 1) / count) * 8;
    p->recs = recs + cap * i;
    p->extra = job.extra ? extra + 4 * cap * i : nullptr;
    p->cap = cap;
    p->sync_piece = -1;
  }
  job.pieces = pieces;
  job.count = count;

  pthread_t ids[MAX_PIECES];
  Worker workers[MAX_PIECES];
  bool running[MAX_PIECES] = {false};
  pthread_mutex_init(&job.lock, nullptr);
  pthread_cond_init(&job.all_done, nullptr);
  for (int i = 1; i < count; ++i) {
    workers[i] = {&job, i};
    running[i] = pthread_create(&ids[i], nullptr, worker_main, &workers[i]) == 0;
  }
  // The pieces whose thread could not start are decoded here, after piece 0.
  for (int i = 0; i < count; ++i)
    if (!running[i]) decode_piece(&job, i);
  wait_all(&job);
  for (int i = 0; i < count; ++i)
    if (!running[i]) carry_on(&job, i);
  for (int i = 1; i < count; ++i)
    if (running[i]) pthread_join(ids[i], nullptr);
  pthread_cond_destroy(&job.all_done);
  pthread_mutex_destroy(&job.lock);
  int result = 0;

  // The chain of true records, block after block: components' DC sums and their samples.
  const int mx = nc == 1 ? bw[0] : bw[0] / scan->h[0];
  int bx[MAX_BLOCKS_IN_MCU], by[MAX_BLOCKS_IN_MCU];
  for (int c = 0, b = 0; c < nc; ++c)
    for (int k = 0; k < (nc == 1 ? 1 : scan->h[c] * scan->v[c]); ++k, ++b) {
      bx[b] = k % scan->h[c];
      by[b] = k / scan->h[c];
    }
  int pred[3] = {0, 0, 0};
  int th = 0;
  size_t k = 0, mcu = 0;
  int blk = 0;
  for (size_t done = 0; result == 0 && done < total;) {
    const Piece *p = &pieces[th];
    if (k == p->n) {
      if (p->sync_piece < 0) {
        result = 1;  // the true decoding ran into bad data
        break;
      }
      th = p->sync_piece;
      k = p->sync_index;
      continue;
    }
    const Rec *r = &p->recs[k];
    if (r->blk != blk) {
      result = 1;
      break;
    }
    const int c = job.comp_of[blk];
    pred[c] = (int)((unsigned)pred[c] + (unsigned)r->dc);
    const int coef = (int16_t)pred[c];
    const size_t x = (mcu % (size_t)mx) * (nc == 1 ? 1 : scan->h[c]) + bx[blk];
    const size_t y = (mcu / (size_t)mx) * (nc == 1 ? 1 : scan->v[c]) + by[blk];
    const int q0 = scan->quant[c][0];
    const int kind = job.kind[blk];
    if (kind == BLOCK_DC) {
      planes[c][y * bw[c] + x] = idct_limit(((int64_t)coef * q0 + 4) >> 3);
    } else {
      const int32_t *e = p->extra + 4 * k;
      uint8_t *o = planes[c] + (2 * y) * (2 * bw[c]) + 2 * x;
      const size_t row = 2 * (size_t)bw[c];
      if (kind == BLOCK_IDCT2) {
        const int64_t dc = (int64_t)(int16_t)(coef * q0) * (1 << 17) + (1 << 19);
        o[0] = idct_limit((dc + e[0]) >> 20);
        o[1] = idct_limit((dc + e[1]) >> 20);
        o[row] = idct_limit((dc + e[2]) >> 20);
        o[row + 1] = idct_limit((dc + e[3]) >> 20);
      } else {
        const int64_t dc16 = (int64_t)coef * q0 * 2 + 128 * 16 + 8;
        o[0] = clamp_wide((dc16 + e[0]) >> 4);
        o[1] = clamp_wide((dc16 + e[1]) >> 4);
        o[row] = clamp_wide((dc16 + e[2]) >> 4);
        o[row + 1] = clamp_wide((dc16 + e[3]) >> 4);
      }
    }
    ++k;
    ++done;
    if (++blk == job.blocks_in_mcu) {
      blk = 0;
      ++mcu;
    }
  }
  free(recs);
  free(extra);
  free(clean);
  free(tables);

  const int div = quarter ? 4 : 8;
  const int ow = (scan->width + div - 1) / div, oh = (scan->height + div - 1) / div;
  uint8_t *rgba = result == 0 ? (uint8_t *)malloc((size_t)ow * oh * 4) : nullptr;
  if (result == 0 && !rgba) result = -1;
  if (result == 0) {
    // libjpeg-turbo's YCbCr to RGB: 16-bit fixed point, rounded as its tables are.
    int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
    for (int i = 0; i < 256; ++i) {
      const long x = i - 128;
      const long one_half = 1L << 15;
      cr_r[i] = (int)((91881L * x + one_half) >> 16);   // 1.40200
      cb_b[i] = (int)((116130L * x + one_half) >> 16);  // 1.77200
      cr_g[i] = (int)(-46802L * x);                     // 0.71414
      cb_g[i] = (int)(-22554L * x + one_half);          // 0.34414
    }
    // A sample of a component with fewer samples than the picture stands for two pixels
    // along that side (repeated, as libjpeg-turbo repeats them at 1/8).
    int pw[3] = {0, 0, 0}, sx[3] = {1, 1, 1}, sy[3] = {1, 1, 1};
    const int per_block = quarter ? 2 : 1;
    for (int c = 0; c < nc; ++c) {
      pw[c] = bw[c] * side[c];
      sx[c] = hmax * per_block / (scan->h[c] * side[c]);
      sy[c] = vmax * per_block / (scan->v[c] * side[c]);
    }
    for (int y = 0; y < oh; ++y) {
      uint8_t *o = rgba + (size_t)y * ow * 4;
      const uint8_t *ly = planes[0] + (size_t)(y / sy[0]) * pw[0];
      if (nc == 1) {
        for (int x = 0; x < ow; ++x, o += 4) o[0] = o[1] = o[2] = ly[x / sx[0]], o[3] = 255;
        continue;
      }
      const uint8_t *lb = planes[1] + (size_t)(y / sy[1]) * pw[1];
      const uint8_t *lr = planes[2] + (size_t)(y / sy[2]) * pw[2];
      for (int x = 0; x < ow; ++x, o += 4) {
        const int yy = ly[x / sx[0]], cb = lb[x / sx[1]], cr = lr[x / sx[2]];
        o[0] = clamp255(yy + cr_r[cr]);
        o[1] = clamp255(yy + ((cb_g[cb] + cr_g[cr]) >> 16));
        o[2] = clamp255(yy + cb_b[cb]);
        o[3] = 255;
      }
    }
    pic->width = ow;
    pic->height = oh;
    pic->rgba = rgba;
    pic->frame_count = 1;
    pic->has_alpha = 0;
  }
  for (uint8_t *p : planes) free(p);
  return result;
}
