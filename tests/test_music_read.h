// test_music_read.h -- a reader of XM files for the soundtrack's tests: header, patterns,
// instruments, and the rows in the order the song plays them, with their times.
//
// Written from the file format alone (not from our writer), every length checked: a file it
// cannot read completely gives ok = false.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

struct XmReadCell {
  int note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmReadPattern {
  int rows = 0;
  std::vector<XmReadCell> cells;  // rows * channels
};

struct XmReadInstrument {
  std::string name;
  int samples = 0;
  int volume_env_type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
  int fadeout = 0;
  std::vector<int> loop_type;    // per sample: 0 none, 1 forward, 2 ping-pong
  std::vector<uint32_t> length;  // per sample, bytes
};

struct XmRead {
  bool ok = false;
  std::string tracker;
  int version = 0;
  int channels = 0, restart = 0, speed = 0, bpm = 0;
  std::vector<int> orders;
  std::vector<XmReadPattern> patterns;
  std::vector<XmReadInstrument> instruments;
};

// One played row: where it stands, when it starts, and its Zxx parameters in channel order.
struct XmPlayedRow {
  int order, pattern, row;
  double time_s;
  std::vector<int> z;
};

struct XmPlay {
  std::vector<XmPlayedRow> rows;
  double length_s = 0;  // until the song ends or comes back to a row it has played
};

inline std::vector<uint8_t> xm_read_bytes(const char *path) {
  std::vector<uint8_t> v;
  FILE *f = fopen(path, "rb");
  if (!f) return v;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

inline XmRead xm_read(const std::vector<uint8_t> &b) {
  XmRead x;
  size_t size = b.size();
  auto u8 = [&](size_t o) -> int { return o < size ? b[o] : 0; };
  auto u16 = [&](size_t o) -> int { return u8(o) | (u8(o + 1) << 8); };
  auto u32 = [&](size_t o) -> uint32_t { return (uint32_t)u16(o) | ((uint32_t)u16(o + 2) << 16); };
  if (size < 336 || memcmp(b.data(), "Extended Module: ", 17) != 0 || b[37] != 0x1A) return x;
  x.tracker.assign((const char *)&b[38], 20);
  x.version = u16(58);
  uint32_t header = u32(60);
  int song_len = u16(64);
  x.restart = u16(66);
  x.channels = u16(68);
  int npat = u16(70), nins = u16(72);
  x.speed = u16(76);
  x.bpm = u16(78);
  if (song_len < 1 || song_len > 256 || x.channels < 1 || x.channels > 32) return x;
  for (int i = 0; i < song_len; i++) x.orders.push_back(u8(80 + i));
  size_t pos = 60 + (size_t)header;
  for (int p = 0; p < npat; p++) {
    if (pos + 9 > size) return x;
    uint32_t hl = u32(pos);
    XmReadPattern pat;
    pat.rows = u16(pos + 5);
    int packed = u16(pos + 7);
    pos += hl;
    if (pat.rows < 1 || pat.rows > 256 || pos + packed > size) return x;
    pat.cells.resize((size_t)pat.rows * x.channels);
    size_t q = pos, end = pos + packed;
    for (size_t c = 0; packed && c < pat.cells.size(); c++) {
      XmReadCell &cell = pat.cells[c];
      if (q >= end) return x;
      int m = b[q];
      int *field[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect, &cell.param};
      if (m & 0x80) {
        q++;
        for (int k = 0; k < 5; k++)
          if (m & (1 << k)) {
            if (q >= end) return x;
            *field[k] = b[q++];
          }
      } else {
        if (q + 5 > end) return x;
        for (int k = 0; k < 5; k++) *field[k] = b[q++];
      }
    }
    if (packed && q != end) return x;
    pos = end;
    x.patterns.push_back(pat);
  }
  for (int i = 0; i < nins; i++) {
    if (pos + 29 > size) return x;
    uint32_t hl = u32(pos);
    XmReadInstrument ins;
    ins.name.assign((const char *)&b[pos + 4], 22);
    ins.name = ins.name.c_str();
    ins.samples = u16(pos + 27);
    if (ins.samples > 0) {
      if (hl < 241 || pos + hl > size) return x;
      ins.volume_env_type = u8(pos + 233);
      ins.fadeout = u16(pos + 239);
    }
    uint32_t sh = ins.samples > 0 ? u32(pos + 29) : 0;
    pos += hl;
    uint64_t data = 0;
    for (int s = 0; s < ins.samples; s++) {
      if (pos + sh > size || sh < 40) return x;
      ins.length.push_back(u32(pos));
      ins.loop_type.push_back(u8(pos + 14) & 3);
      data += u32(pos);
      pos += sh;
    }
    if (pos + data > size) return x;
    pos += (size_t)data;
    x.instruments.push_back(ins);
  }
  x.ok = true;
  return x;
}

// Follows the order list as a player does: Fxx sets the speed (below 0x20) or the BPM, Bxx
// jumps, Dxx breaks; a row lasts speed * 2.5 / BPM seconds. Stops at the end of the order list
// or at the first row played a second time (the song loops there).
inline XmPlay xm_play(const XmRead &x) {
  XmPlay out;
  int speed = x.speed, bpm = x.bpm;
  double t = 0;
  int order = 0, row = 0;
  std::set<std::pair<int, int>> seen;
  while (order < (int)x.orders.size()) {
    int pat = x.orders[order];
    if (pat >= (int)x.patterns.size()) break;
    const XmReadPattern &p = x.patterns[pat];
    if (row >= p.rows) row = 0;
    if (!seen.insert({order, row}).second) break;
    XmPlayedRow r{order, pat, row, t, {}};
    int next_order = -1, next_row = 0;
    for (int c = 0; c < x.channels; c++) {
      const XmReadCell &cell = p.cells[(size_t)row * x.channels + c];
      if (cell.effect == 35) r.z.push_back(cell.param);
      if (cell.effect == 0xF && cell.param) (cell.param < 0x20 ? speed : bpm) = cell.param;
      if (cell.effect == 0xB) next_order = cell.param, next_row = 0;
      if (cell.effect == 0xD) {
        if (next_order < 0) next_order = order + 1;
        next_row = (cell.param >> 4) * 10 + (cell.param & 15);
      }
    }
    out.rows.push_back(r);
    t += speed * 2.5 / bpm;
    if (next_order >= 0)
      order = next_order, row = next_row;
    else if (++row >= p.rows)
      order++, row = 0;
  }
  out.length_s = t;
  return out;
}
