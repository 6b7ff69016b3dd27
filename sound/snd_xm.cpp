// snd_xm.cpp -- the checked XM reader: finds the Zxx commands and blanks them in a copy
#include "sound/snd_local.h"

#include <string.h>

// Every read goes through these: an offset is accepted only when the bytes it names lie
// inside the file, and sums are done in 64 bits so that no length can wrap around.
namespace {

struct Reader {
  const uint8_t *data;
  uint64_t size;
};

bool rd_has(const Reader &r, uint64_t pos, uint64_t len) {
  return pos <= r.size && len <= r.size - pos;
}
int rd_u8(const Reader &r, uint64_t pos) { return r.data[pos]; }
int rd_u16(const Reader &r, uint64_t pos) { return r.data[pos] | (r.data[pos + 1] << 8); }
uint64_t rd_u32(const Reader &r, uint64_t pos) {
  return (uint64_t)rd_u16(r, pos) | ((uint64_t)rd_u16(r, pos + 2) << 16);
}

const int XM_EFFECT_Z = 35;
const int XM_EFFECT_EXTENDED = 0xE;

struct Blank {
  uint64_t effect_at;  // 0 when the cell stores no effect byte
  uint64_t param_at;   // 0 when the cell stores no parameter byte
};

// Decodes one pattern's packed cells at data[pos..pos+len). Returns false when a cell runs
// past the end of the packed data. Cells that the data does not reach are empty.
bool scan_pattern(const Reader &r, uint64_t pos, uint64_t len, int rows, int channels, int p,
                  SndXmScan *scan, std::vector<Blank> *blanks) {
  uint64_t end = pos + len;
  uint64_t at = pos;
  for (int row = 0; row < rows; row++) {
    scan->z_first[scan->row_base[p] + row + p] = (int)scan->z.size();
    for (int ch = 0; ch < channels; ch++) {
      if (at >= end) continue;
      int b = rd_u8(r, at++);
      int mask = (b & 0x80) ? (b & 0x1F) : 0x1F;
      uint64_t field[5] = {0, 0, 0, 0, 0};
      if (!(b & 0x80)) field[0] = at - 1;  // an unpacked cell starts with its note
      for (int f = (b & 0x80) ? 0 : 1; f < 5; f++) {
        if (!(mask & (1 << f))) continue;
        if (at >= end) return false;
        field[f] = at++;
      }
      int effect = field[3] ? rd_u8(r, field[3]) : 0;
      int param = field[4] ? rd_u8(r, field[4]) : 0;
      if (effect == XM_EFFECT_Z) {
        scan->z.push_back(SndZCell{(uint16_t)row, (uint8_t)ch, (uint8_t)param});
        blanks->push_back(Blank{field[3], field[4]});
      } else if (effect == XM_EFFECT_EXTENDED && (param >> 4) == 0xE) {
        // As in FT2, the last EEx of the row in channel order sets the delay, EE0 too.
        scan->delay[scan->row_base[p] + row] = (uint8_t)(param & 0x0F);
      }
    }
  }
  scan->z_first[scan->row_base[p] + rows + p] = (int)scan->z.size();
  return true;
}

// Walks the instruments starting at pos: each header, its sample headers and its sample data
// must lie inside the file.
bool check_instruments(const Reader &r, uint64_t pos, int count) {
  for (int i = 0; i < count; i++) {
    if (!rd_has(r, pos, 29)) return false;
    uint64_t header = rd_u32(r, pos);
    if (header < 29 || !rd_has(r, pos, header)) return false;
    int samples = rd_u16(r, pos + 27);
    if (samples == 0) {
      pos += header;
      continue;
    }
    if (header < 33) return false;
    uint64_t stride = rd_u32(r, pos + 29);
    if (stride < 40) stride = 40;
    uint64_t at = pos + header;
    uint64_t data_bytes = 0;
    for (int s = 0; s < samples; s++) {
      uint64_t h = at + (uint64_t)s * stride;
      if (!rd_has(r, h, 40)) return false;
      uint64_t len = rd_u32(r, h);
      // ModPlug's 4-bit ADPCM: a 16-byte table, then two samples per byte.
      if (rd_u8(r, h + 17) == 0xAD && !(rd_u8(r, h + 14) & 0x10)) len = 16 + (len + 1) / 2;
      data_bytes += len;
    }
    at += (uint64_t)samples * stride;
    if (!rd_has(r, at, data_bytes)) return false;
    pos = at + data_bytes;
  }
  return true;
}

}  // namespace

int snd_xm_scan(const uint8_t *data, size_t size, SndXmScan *scan, uint8_t **blanked) {
  *blanked = nullptr;
  *scan = SndXmScan();
  if (!data) return 0;
  Reader r{data, (uint64_t)size};

  if (!rd_has(r, 0, 80) || memcmp(data, "Extended Module: ", 17) != 0) return 0;
  if (rd_u16(r, 58) != 0x0104) return 0;
  uint64_t header = rd_u32(r, 60);
  int song_length = rd_u16(r, 64);
  int channels = rd_u16(r, 68);
  int patterns = rd_u16(r, 70);
  int instruments = rd_u16(r, 72);
  if (header < 20 || !rd_has(r, 60, header)) return 0;
  if (song_length < 1 || song_length > 256 || header < 20 + (uint64_t)song_length) return 0;
  if (channels < 1 || channels > 32 || patterns > 256 || instruments > 128) return 0;

  scan->channels = channels;
  scan->pattern_count = patterns;
  scan->rows.assign(patterns, 0);
  scan->row_base.assign(patterns, 0);
  std::vector<uint64_t> data_at(patterns), data_len(patterns);

  // Pattern headers first, so that the per-row tables can be sized before decoding.
  uint64_t pos = 60 + header;
  int total_rows = 0;
  for (int p = 0; p < patterns; p++) {
    if (!rd_has(r, pos, 9)) return 0;
    uint64_t plen = rd_u32(r, pos);
    if (plen < 9 || !rd_has(r, pos, plen)) return 0;
    if (rd_u8(r, pos + 4) != 0) return 0;
    int rows = rd_u16(r, pos + 5);
    uint64_t packed = (uint64_t)rd_u16(r, pos + 7);
    if (rows < 1 || rows > 256) return 0;
    if (!rd_has(r, pos + plen, packed)) return 0;
    scan->rows[p] = rows;
    scan->row_base[p] = total_rows;
    total_rows += rows;
    data_at[p] = pos + plen;
    data_len[p] = packed;
    pos += plen + packed;
  }
  if (!check_instruments(r, pos, instruments)) {
    *scan = SndXmScan();
    return 0;
  }

  scan->z_first.assign(total_rows + patterns, 0);
  scan->delay.assign(total_rows, 0);
  std::vector<Blank> blanks;
  for (int p = 0; p < patterns; p++) {
    if (!scan_pattern(r, data_at[p], data_len[p], scan->rows[p], channels, p, scan, &blanks)) {
      *scan = SndXmScan();
      return 0;
    }
  }

  uint8_t *copy = new uint8_t[size];
  memcpy(copy, data, size);
  for (const Blank &b : blanks) {
    if (b.effect_at) copy[b.effect_at] = 0;
    if (b.param_at) copy[b.param_at] = 0;
  }
  *blanked = copy;
  return 1;
}

void snd_xm_row(const SndXmScan &scan, int pattern, int row, int *first, int *count) {
  *first = 0;
  *count = 0;
  if (pattern < 0 || pattern >= scan.pattern_count || row < 0 || row >= scan.rows[pattern]) return;
  int at = scan.row_base[pattern] + pattern + row;
  *first = scan.z_first[at];
  *count = scan.z_first[at + 1] - scan.z_first[at];
}

int snd_xm_delay(const SndXmScan &scan, int pattern, int row) {
  if (pattern < 0 || pattern >= scan.pattern_count || row < 0 || row >= scan.rows[pattern])
    return 0;
  return scan.delay[scan.row_base[pattern] + row];
}
