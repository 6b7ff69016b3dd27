// xm_write.cpp -- encodes XmModule records as XM module files
#include "tools/xm_write.h"

#include <assert.h>
#include <stdio.h>

namespace {

// Turns an in-memory module into the bytes of an XM file. The file entry point calls the memory
// one, which runs the range check before it emits anything, so the encoding code relies on checked
// counts and values and does no checks of its own. Bytes are appended strictly in file order:
// module header, patterns, then each instrument with its sample headers and sample data. The small
// put helpers do the appending and hold the byte order, and the buffer's current size serves as
// the write position.
typedef std::vector<uint8_t> Bytes;

// Keeps only the low 8 bits, so a negative value comes out as its two's complement byte.
void put_u8(Bytes &b, int v) { b.push_back((uint8_t)v); }
void put_u16(Bytes &b, int v) {
  // Low byte first: 0x0104 is stored as 04 01.
  put_u8(b, v & 0xFF);
  put_u8(b, (v >> 8) & 0xFF);
}
void put_u32(Bytes &b, uint32_t v) {
  put_u16(b, (int)(v & 0xFFFF));
  put_u16(b, (int)(v >> 16));
}
// A fixed-width text field, cut or padded with `pad`.
void put_text(Bytes &b, const std::string &s, size_t width, char pad) {
  for (size_t i = 0; i < width; i++) put_u8(b, i < s.size() ? s[i] : pad);
}
void put_zeros(Bytes &b, size_t n) { b.insert(b.end(), n, 0); }

// The format must contain exactly one %ld, since a single long is passed. Text beyond 159
// characters is cut.
std::string fmt(const char *what, long a) {
  char buf[160];
  snprintf(buf, sizeof buf, what, a);
  return buf;
}

std::string check_envelope(const XmEnvelope &e, const char *which, long ins) {
  // Tested before the loop, which would otherwise read past the 12-entry x and y arrays.
  if (e.points < 0 || e.points > 12)
    return fmt("instrument %ld: envelope has more than 12 points", ins) + " (" + which + ")";
  for (int i = 0; i < e.points; i++) {
    if (e.y[i] > 64)
      return fmt("instrument %ld: envelope value above 64", ins) + " (" + which + ")";
    // Strictly increasing: two points on the same tick are refused too.
    if (i > 0 && e.x[i] <= e.x[i - 1])
      return fmt("instrument %ld: envelope ticks not increasing", ins) + " (" + which + ")";
  }
  // With points present the indices are checked even when sustain and loop are off, because the
  // writer stores them regardless of those flags.
  if (e.points > 0) {
    if (e.sustain < 0 || e.sustain >= e.points || e.loop_start < 0 || e.loop_start >= e.points ||
        e.loop_end < e.loop_start || e.loop_end >= e.points)
      return fmt("instrument %ld: envelope point index out of range", ins) + " (" + which + ")";
  }
  return "";
}

// Emits 12 pairs (48 bytes) however many points are in use, so the fields after them stay at fixed
// offsets.
void write_envelope_points(Bytes &b, const XmEnvelope &e) {
  for (int i = 0; i < 12; i++) {
    put_u16(b, i < e.points ? e.x[i] : 0);
    put_u16(b, i < e.points ? e.y[i] : 0);
  }
}

int envelope_type(const XmEnvelope &e) {
  return (e.on ? 1 : 0) | (e.sustain_on ? 2 : 0) | (e.loop_on ? 4 : 0);
}

// FT2's packing: a cell with every field present is stored as its five bytes; any other
// cell as a mask byte (bit 7 set, bits 0..4 = note, instrument, volume, effect, param present)
// followed by the present fields.
void write_cell(Bytes &b, const XmCell &c) {
  int mask = (c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) | (c.effect ? 8 : 0) |
             (c.param ? 16 : 0);
  // The unmasked form needs no marker: its first byte is the note, at most 97, so bit 7 is clear
  // and a reader can tell it from a mask byte.
  if (mask == 31) {
    put_u8(b, c.note);
    put_u8(b, c.instrument);
    put_u8(b, c.volume);
    put_u8(b, c.effect);
    put_u8(b, c.param);
    return;
  }
  // An empty cell becomes the single byte 0x80. A note with an instrument gives 0x83 and two
  // bytes, and four present fields take five bytes, so no cell exceeds five.
  put_u8(b, 0x80 | mask);
  if (mask & 1) put_u8(b, c.note);
  if (mask & 2) put_u8(b, c.instrument);
  if (mask & 4) put_u8(b, c.volume);
  if (mask & 8) put_u8(b, c.effect);
  if (mask & 16) put_u8(b, c.param);
}

}  // namespace

// The returned reference points into p.cells and is invalidated if a later call grows that vector.
// Settle rows and channels before the first call: growing appends cells without moving the
// existing ones, so a changed channel count would shift what is already stored.
XmCell &xm_cell(const XmModule &m, XmPattern &p, int row, int channel) {
  assert(row >= 0 && row < p.rows && channel >= 0 && channel < m.channels);
  size_t need = (size_t)p.rows * (size_t)m.channels;
  if (p.cells.size() < need) p.cells.resize(need);
  // With 4 channels, row 2, channel 3 is index 2 * 4 + 3 = 11.
  return p.cells[(size_t)row * (size_t)m.channels + (size_t)channel];
}

std::string xm_check(const XmModule &m) {
  if (m.name.size() > 20) return "module name longer than 20 characters";
  if (m.tracker.size() > 20) return "tracker name longer than 20 characters";
  if (m.channels < 1 || m.channels > 32) return fmt("channel count %ld outside 1..32", m.channels);
  if (m.speed < 1 || m.speed > 31) return fmt("speed %ld outside 1..31", m.speed);
  if (m.bpm < 32 || m.bpm > 255) return fmt("bpm %ld outside 32..255", m.bpm);
  if (m.orders.empty() || m.orders.size() > 256) return "order list must hold 1..256 entries";
  // The sign is tested before the cast, which would turn a negative restart into a huge number.
  if (m.restart < 0 || (size_t)m.restart >= m.orders.size())
    return fmt("restart position %ld outside the order list", m.restart);
  if (m.patterns.empty() || m.patterns.size() > 256) return "module must hold 1..256 patterns";
  if (m.instruments.size() > 128) return "more than 128 instruments";
  for (size_t i = 0; i < m.orders.size(); i++)
    if (m.orders[i] >= m.patterns.size()) return fmt("order %ld names a missing pattern", (long)i);
  for (size_t i = 0; i < m.patterns.size(); i++) {
    const XmPattern &p = m.patterns[i];
    if (p.rows < 1 || p.rows > 256) return fmt("pattern %ld: row count outside 1..256", (long)i);
    size_t need = (size_t)p.rows * (size_t)m.channels;
    // An empty vector passes and stands for an empty pattern; a partly filled one does not.
    if (!p.cells.empty() && p.cells.size() != need)
      return fmt("pattern %ld: cell count is not rows * channels", (long)i);
    for (const XmCell &c : p.cells) {
      if (c.note > 97) return fmt("pattern %ld: note above 97", (long)i);
      if (c.instrument > 128) return fmt("pattern %ld: instrument above 128", (long)i);
      if (c.effect > 35) return fmt("pattern %ld: effect above 35", (long)i);
    }
  }
  for (size_t i = 0; i < m.instruments.size(); i++) {
    const XmInstrument &ins = m.instruments[i];
    // Instruments are reported from 1, as cells number them, while orders and patterns are
    // reported from 0.
    long n = (long)i + 1;
    if (ins.name.size() > 22) return fmt("instrument %ld: name longer than 22 characters", n);
    if (ins.samples.size() > 16) return fmt("instrument %ld: more than 16 samples", n);
    // Without samples the note map is not written, so its contents do not matter then.
    for (int k = 0; k < 96; k++)
      if (!ins.samples.empty() && ins.note_sample[k] >= ins.samples.size())
        return fmt("instrument %ld: note mapped to a missing sample", n);
    std::string e = check_envelope(ins.volume_envelope, "volume", n);
    if (e.empty()) e = check_envelope(ins.panning_envelope, "panning", n);
    if (!e.empty()) return e;
    if (ins.fadeout < 0 || ins.fadeout > 0xFFF)
      return fmt("instrument %ld: fadeout outside 0..0xFFF", n);
    if (ins.vibrato_type < 0 || ins.vibrato_type > 3 || ins.vibrato_sweep < 0 ||
        ins.vibrato_sweep > 255 || ins.vibrato_depth < 0 || ins.vibrato_depth > 255 ||
        ins.vibrato_rate < 0 || ins.vibrato_rate > 255)
      return fmt("instrument %ld: vibrato value out of range", n);
    for (const XmSample &s : ins.samples) {
      if (s.name.size() > 22)
        return fmt("instrument %ld: sample name longer than 22 characters", n);
      if (s.loop < 0 || s.loop > 2) return fmt("instrument %ld: sample loop type outside 0..2", n);
      // The sum is made in 64 bits: in 32 bits a start of 0xFFFFFFFF plus a length of 2 would wrap
      // to 1 and pass.
      if (s.loop && (s.loop_length == 0 || (uint64_t)s.loop_start + s.loop_length > s.pcm.size()))
        return fmt("instrument %ld: sample loop outside the sample", n);
      if (s.volume < 0 || s.volume > 64)
        return fmt("instrument %ld: sample volume outside 0..64", n);
      if (s.finetune < -128 || s.finetune > 127)
        return fmt("instrument %ld: finetune outside -128..127", n);
      if (s.panning < 0 || s.panning > 255) return fmt("instrument %ld: panning outside 0..255", n);
      if (s.relative_note < -96 || s.relative_note > 95)
        return fmt("instrument %ld: relative note outside -96..95", n);
      // The limit is on bytes, so 16-bit samples may hold only half as many values.
      if (s.pcm.size() > (s.sixteen_bit ? 0x7FFFFFFFu / 2 : 0x7FFFFFFFu))
        return fmt("instrument %ld: sample too long", n);
      // The writer keeps 8 bits of each difference, so a wider value could not be restored.
      if (!s.sixteen_bit)
        for (int16_t v : s.pcm)
          if (v < -128 || v > 127)
            return fmt("instrument %ld: 8-bit sample value outside -128..127", n);
    }
  }
  return "";
}

bool xm_write_memory(const XmModule &m, std::vector<uint8_t> *out, std::string *error) {
  // Cleared before the check, so a refused module leaves the output empty.
  out->clear();
  std::string problem = xm_check(m);
  if (!problem.empty()) {
    if (error) *error = problem;
    return false;
  }

  // Module header.
  put_text(*out, "Extended Module: ", 17, ' ');
  put_text(*out, m.name, 20, ' ');
  put_u8(*out, 0x1A);
  put_text(*out, m.tracker, 20, ' ');
  put_u16(*out, 0x0104);
  put_u32(*out, 276);  // header size counted from this field: 20 bytes of fields + 256 orders
  put_u16(*out, (int)m.orders.size());
  put_u16(*out, m.restart);
  put_u16(*out, m.channels);
  put_u16(*out, (int)m.patterns.size());
  put_u16(*out, (int)m.instruments.size());
  put_u16(*out, m.linear_frequencies ? 1 : 0);
  put_u16(*out, m.speed);
  put_u16(*out, m.bpm);
  // The order table has a fixed 256 bytes; entries past the song's length are zero.
  for (int i = 0; i < 256; i++) put_u8(*out, i < (int)m.orders.size() ? m.orders[i] : 0);

  // Patterns: a 9-byte header, then the packed cells. An all-empty pattern is stored with
  // no data at all, as FT2 does.
  for (const XmPattern &p : m.patterns) {
    // Packed into a separate buffer first, because the pattern header states the packed size ahead
    // of the data. The largest pattern, 256 rows of 32 channels at 5 bytes, is 40960 bytes and
    // fits the 16-bit size field.
    std::vector<uint8_t> data;
    bool any = false;
    for (const XmCell &c : p.cells)
      if (c.note || c.instrument || c.volume || c.effect || c.param) any = true;
    // Once one cell is filled, the empty ones are written as well: cells carry no position, so a
    // skipped one would shift all that follow.
    if (any)
      for (const XmCell &c : p.cells) write_cell(data, c);
    put_u32(*out, 9);
    put_u8(*out, 0);
    put_u16(*out, p.rows);
    put_u16(*out, (int)data.size());
    out->insert(out->end(), data.begin(), data.end());
  }

  // Instruments. The header is 263 bytes when the instrument has samples, 29 otherwise.
  for (const XmInstrument &ins : m.instruments) {
    // Remembered so the padding below can be worked out from where this header began.
    size_t start = out->size();
    bool has = !ins.samples.empty();
    put_u32(*out, has ? 263 : 29);
    put_text(*out, ins.name, 22, '\0');
    put_u8(*out, 0);
    put_u16(*out, (int)ins.samples.size());
    // The short header is complete here: 4 + 22 + 1 + 2 = 29 bytes.
    if (!has) continue;
    put_u32(*out, 40);
    for (int k = 0; k < 96; k++) put_u8(*out, ins.note_sample[k]);
    write_envelope_points(*out, ins.volume_envelope);
    write_envelope_points(*out, ins.panning_envelope);
    put_u8(*out, ins.volume_envelope.points);
    put_u8(*out, ins.panning_envelope.points);
    put_u8(*out, ins.volume_envelope.sustain);
    put_u8(*out, ins.volume_envelope.loop_start);
    put_u8(*out, ins.volume_envelope.loop_end);
    put_u8(*out, ins.panning_envelope.sustain);
    put_u8(*out, ins.panning_envelope.loop_start);
    put_u8(*out, ins.panning_envelope.loop_end);
    put_u8(*out, envelope_type(ins.volume_envelope));
    put_u8(*out, envelope_type(ins.panning_envelope));
    put_u8(*out, ins.vibrato_type);
    put_u8(*out, ins.vibrato_sweep);
    put_u8(*out, ins.vibrato_depth);
    put_u8(*out, ins.vibrato_rate);
    put_u16(*out, ins.fadeout);
    // The fields so far take 241 bytes, so this adds 22. A field added above shrinks the padding
    // by itself, as long as the total stays within 263.
    put_zeros(*out, start + 263 - out->size());

    // Sample headers, all of them before the first sample's data.
    for (const XmSample &s : ins.samples) {
      uint32_t unit = s.sixteen_bit ? 2 : 1;
      // Lengths and loop points go from values to bytes here: a 16-bit loop start of 100 is stored
      // as 200.
      put_u32(*out, (uint32_t)s.pcm.size() * unit);
      put_u32(*out, s.loop ? s.loop_start * unit : 0);
      put_u32(*out, s.loop ? s.loop_length * unit : 0);
      put_u8(*out, s.volume);
      put_u8(*out, s.finetune & 0xFF);
      // The loop type sits in the low two bits and 0x10 marks 16-bit data.
      put_u8(*out, s.loop | (s.sixteen_bit ? 0x10 : 0));
      put_u8(*out, s.panning);
      put_u8(*out, s.relative_note & 0xFF);
      put_u8(*out, 0);
      put_text(*out, s.name, 22, '\0');
    }
    // Sample data, each value stored as the difference from the previous one.
    for (const XmSample &s : ins.samples) {
      // Restarts at zero for each sample, so the first stored value is the sample value itself.
      int prev = 0;
      for (int16_t v : s.pcm) {
        // The difference may overflow the stored width, and wrapping undoes it: from 100 to -100
        // in 8 bits is -200, stored as 56, and 100 + 56 = 156 is -100 again as a signed byte.
        int delta = v - prev;
        prev = v;
        if (s.sixteen_bit)
          put_u16(*out, delta & 0xFFFF);
        else
          put_u8(*out, delta & 0xFF);
      }
    }
  }
  return true;
}

bool xm_write_file(const XmModule &m, const char *path, std::string *error) {
  std::vector<uint8_t> bytes;
  // Encoding comes before fopen, so an invalid module does not truncate an existing file.
  if (!xm_write_memory(m, &bytes, error)) return false;
  FILE *f = fopen(path, "wb");
  if (!f) {
    if (error) *error = std::string("cannot create ") + path;
    return false;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes, so a full disk may show up only here. The file is closed even
  // after a short write, and a partial file is left in place.
  if (fclose(f) != 0) ok = false;
  if (!ok && error) *error = std::string("cannot write ") + path;
  return ok;
}
