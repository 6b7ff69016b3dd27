// xm_write.h -- a small writer of XM tracker modules from plain records.
//
// Fill an XmModule (patterns of cells, instruments with samples and envelopes), then call
// xm_write_memory or xm_write_file. The file is laid out as FastTracker 2 writes it: format
// version 0x0104, the tracker name "FastTracker v2.00   " unless another is given, the module
// header of 276 bytes, then every pattern, then every instrument with its sample headers and
// its delta-coded sample data. Writing is deterministic: the same records give the same bytes.
//
// Build-time tool code: uses std::vector and std::string; never throws on its own.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

// Effect numbers as stored in the file: 0x0..0x9 for '0'..'9', 10 + (letter - 'A') for 'A'..'Z'.
enum {
  XM_FX_ARPEGGIO = 0x0,
  XM_FX_PORTA_UP = 0x1,
  XM_FX_PORTA_DOWN = 0x2,
  XM_FX_TONE_PORTA = 0x3,
  XM_FX_VIBRATO = 0x4,
  XM_FX_VOLSLIDE = 0xA,
  XM_FX_JUMP = 0xB,      // Bxx: jump to order xx, row 0
  XM_FX_VOLUME = 0xC,    // Cxx: set volume 0..0x40
  XM_FX_BREAK = 0xD,     // Dxy: next order, row 10*x + y
  XM_FX_EXTENDED = 0xE,  // Exy: E6x pattern loop, EEx pattern delay, ...
  XM_FX_SPEED = 0xF,     // Fxx: 0x01..0x1F ticks per row, 0x20..0xFF BPM
  XM_FX_Z = 35,          // Zxx: no sound of its own; the show's timeline command
};

// Notes: 0 = none, 1..96 = C-0..B-7 (49 = C-4), 97 = key off.
enum { XM_NOTE_NONE = 0, XM_NOTE_C4 = 49, XM_NOTE_OFF = 97 };

// One pattern cell. A field that is 0 is "empty" and left out of the packed cell.
//   note        0..97 (see above)
//   instrument  0 = none, 1..128
//   volume      the volume column byte: 0 = none, 0x10..0x50 set volume 0..64, others as in FT2
//   effect      0..35 (XM_FX_*), param 0..255; effect 0 with param 0 means no effect
struct XmCell {
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

// A pattern of `rows` rows (1..256) of the module's `channels` cells each.
// cells: rows * channels cells, row-major (cell of row r, channel c at r * channels + c).
// An empty vector means an all-empty pattern.
struct XmPattern {
  int rows = 64;
  std::vector<XmCell> cells;
};

// An envelope of 0..12 points; x are ticks (increasing), y 0..64.
// sustain, loop_start, loop_end are point indices (0..points-1);
// on / sustain_on / loop_on set the type bits 0, 1 and 2.
struct XmEnvelope {
  int points = 0;
  uint16_t x[12] = {};
  uint16_t y[12] = {};
  int sustain = 0;
  int loop_start = 0;
  int loop_end = 0;
  bool on = false;
  bool sustain_on = false;
  bool loop_on = false;
};

// One sample. Lengths and loop points are in sample frames (not bytes).
//   pcm          the sample values; for 8-bit samples each must lie in -128..127
//   sixteen_bit  false: stored as 8-bit, true: 16-bit; both delta-coded as FT2 does
//   loop         0 none, 1 forward, 2 ping-pong; loop_start + loop_length <= pcm.size()
//   volume       0..64;  finetune -128..127;  panning 0..255 (128 = centre)
//   relative_note -96..95, semitones added to the played note (0: C-4 plays at 8363 Hz)
struct XmSample {
  std::string name;
  std::vector<int16_t> pcm;
  bool sixteen_bit = false;
  int loop = 0;
  uint32_t loop_start = 0;
  uint32_t loop_length = 0;
  int volume = 64;
  int finetune = 0;
  int panning = 128;
  int relative_note = 0;
};

// One instrument of 0..16 samples. note_sample maps each of the 96 notes to a sample index
// (0-based into `samples`). fadeout 0..0xFFF; vibrato_type 0..3, sweep/depth/rate 0..255.
struct XmInstrument {
  std::string name;
  std::vector<XmSample> samples;
  uint8_t note_sample[96] = {};
  XmEnvelope volume_envelope;
  XmEnvelope panning_envelope;
  int vibrato_type = 0;
  int vibrato_sweep = 0;
  int vibrato_depth = 0;
  int vibrato_rate = 0;
  int fadeout = 0;
};

// The whole module.
//   name       up to 20 characters;  tracker: exactly as written in the 20-byte tracker field
//   channels   1..32;  speed 1..31 ticks per row;  bpm 32..255
//   orders     1..256 pattern numbers, each < patterns.size();  restart < orders.size()
//   patterns   1..256;  instruments 0..128
//   linear_frequencies  the header flag bit 0 (FT2's default: on)
struct XmModule {
  std::string name;
  std::string tracker = "FastTracker v2.00   ";
  int channels = 4;
  int restart = 0;
  int speed = 6;
  int bpm = 125;
  bool linear_frequencies = true;
  std::vector<uint8_t> orders;
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
};

// The cell of `row`, `channel` in pattern `p` of module `m`, growing p.cells to its full size
// (rows * channels) first when it is smaller. row and channel must be in range (asserted).
XmCell &xm_cell(const XmModule &m, XmPattern &p, int row, int channel);

// Checks every range stated above. Returns an empty string when the module can be written,
// otherwise a one-line description of the first problem found.
std::string xm_check(const XmModule &m);

// Encodes the module. Returns true and fills *out (replacing its contents) on success;
// false with *out empty when xm_check reports a problem (its text in *error when not null).
bool xm_write_memory(const XmModule &m, std::vector<uint8_t> *out, std::string *error = nullptr);

// Encodes the module into the file at path (created or truncated). Returns true on success;
// false when the module is invalid or the file cannot be written completely (*error says why).
bool xm_write_file(const XmModule &m, const char *path, std::string *error = nullptr);
