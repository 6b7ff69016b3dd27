// test_sound_xm.cpp -- the module writer, the layer's checked XM reader, and bad input
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <string.h>

#include <string>
#include <vector>

#include "sound/snd.h"
#include "sound/snd_local.h"
#include "tests/test_sound_fixtures.h"

namespace {

int u16(const std::vector<uint8_t> &b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t)u16(b, at) | ((uint32_t)u16(b, at + 2) << 16);
}

// Offsets in every file the writer makes: the module header, then pattern 0's header.
const size_t AT_VERSION = 58, AT_CHANNELS = 68, AT_PATTERNS = 70, AT_PATTERN0 = 336;

}  // namespace

// Header fields where FT2 puts them, and a module libopenmpt plays the way it was written.
TEST(SoundXmWrite, WritesWhatFastTrackerWouldAndLibopenmptPlaysIt) {
  XmModule m = fixture_path();
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(xm_write_memory(m, &b, &error)) << error;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
  EXPECT_EQ(b[37], 0x1A);
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 58), "FastTracker v2.00   ");
  EXPECT_EQ(u16(b, AT_VERSION), 0x0104);
  EXPECT_EQ(u32(b, 60), 276u);
  EXPECT_EQ(u16(b, 64), 4);  // orders
  EXPECT_EQ(u16(b, 66), 3);  // restart
  EXPECT_EQ(u16(b, AT_CHANNELS), 4);
  EXPECT_EQ(u16(b, AT_PATTERNS), 4);
  EXPECT_EQ(u16(b, 76), 6);
  EXPECT_EQ(u16(b, 78), 125);
  EXPECT_EQ(u16(b, AT_PATTERN0 + 5), 16);  // rows of pattern 0

  openmpt_module *mod = openmpt_module_create_from_memory2(
      b.data(), b.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr,
      nullptr, nullptr, nullptr);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(openmpt_module_get_num_channels(mod), 4);
  EXPECT_EQ(openmpt_module_get_num_orders(mod), 4);
  EXPECT_EQ(openmpt_module_get_num_patterns(mod), 4);
  EXPECT_EQ(openmpt_module_get_num_instruments(mod), 1);
  EXPECT_EQ(openmpt_module_get_pattern_num_rows(mod, 1), 12);
  // Pattern 0, row 2, channel 1 is Z22; row 0, channel 2 holds a note beside Z10.
  EXPECT_EQ(openmpt_module_get_pattern_row_channel_command(mod, 0, 2, 1,
                                                           OPENMPT_MODULE_COMMAND_PARAMETER),
            0x22);
  EXPECT_EQ(
      openmpt_module_get_pattern_row_channel_command(mod, 0, 0, 2, OPENMPT_MODULE_COMMAND_NOTE),
      XM_NOTE_C4 + 12);  // libopenmpt counts from C-(-1)
  // libopenmpt's length of one pass agrees with the walk of the test fixture: the first Z20
  // (order 3, row 0) plus pattern 3's 8 rows at speed 4, 125 BPM, one of them doubled by EE1.
  double z20 = -1;
  for (const RefEvent &e : reference_events(m, 60000))
    if (e.param == 0x20 && z20 < 0) z20 = e.ms;
  EXPECT_NEAR(openmpt_module_get_duration_seconds(mod) * 1000.0, z20 + 9 * 4 * 20.0, 0.5);
  const char *tracker = openmpt_module_get_metadata(mod, "tracker");
  EXPECT_NE(strstr(tracker, "FastTracker"), nullptr);
  openmpt_free_string(tracker);
  openmpt_module_destroy(mod);
}

// Sample data is delta-coded: 8-bit as bytes, 16-bit as little-endian words, after the headers.
TEST(SoundXmWrite, SampleDataIsDeltaCoded) {
  const bool widths[] = {false, true};
  for (bool sixteen : widths) {
    XmModule m;
    m.channels = 2;
    m.orders = {0};
    m.patterns.resize(1);
    XmInstrument ins;
    XmSample s;
    s.sixteen_bit = sixteen;
    s.pcm = {5, -3, 100, -128, 127, 0};
    if (sixteen) s.pcm = {1000, -32768, 32767, 0, -1, 300};
    s.loop = 2;
    s.loop_start = 1;
    s.loop_length = 4;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
    std::vector<uint8_t> b = xm_bytes(m);
    size_t unit = sixteen ? 2 : 1;
    size_t data = b.size() - s.pcm.size() * unit;
    size_t header = data - 40;
    EXPECT_EQ(u32(b, header), s.pcm.size() * unit);
    EXPECT_EQ(u32(b, header + 4), 1 * unit);
    EXPECT_EQ(u32(b, header + 8), 4 * unit);
    EXPECT_EQ(b[header + 14], (sixteen ? 0x10 : 0) | 2);
    int value = 0;
    for (size_t i = 0; i < s.pcm.size(); i++) {
      int delta = sixteen ? (int16_t)u16(b, data + 2 * i) : (int8_t)b[data + i];
      value = sixteen ? (int16_t)(value + delta) : (int8_t)(value + delta);
      EXPECT_EQ(value, s.pcm[i]) << "frame " << i;
    }
  }
}

// Instrument and sample header fields at FT2's offsets; volume and panning envelopes differ in
// every value, so that a swap shows.
TEST(SoundXmWrite, InstrumentFieldsWhereFastTrackerReadsThem) {
  XmModule m;
  m.channels = 2;
  m.orders = {0};
  m.patterns.resize(1);
  XmInstrument ins;
  ins.name = "lead";
  ins.samples.resize(2);
  ins.samples[1].pcm = {1, 2, 3};
  ins.samples[1].volume = 40;
  ins.samples[1].finetune = -16;
  ins.samples[1].panning = 200;
  ins.samples[1].relative_note = -12;
  ins.note_sample[95] = 1;
  ins.volume_envelope.points = 3;
  ins.volume_envelope.x[1] = 10;
  ins.volume_envelope.x[2] = 30;
  ins.volume_envelope.y[0] = 64;
  ins.volume_envelope.y[1] = 32;
  ins.volume_envelope.sustain = 1;
  ins.volume_envelope.on = true;
  ins.volume_envelope.sustain_on = true;
  ins.panning_envelope.points = 2;
  ins.panning_envelope.x[1] = 7;
  ins.panning_envelope.y[0] = 5;
  ins.panning_envelope.y[1] = 60;
  ins.panning_envelope.loop_end = 1;
  ins.panning_envelope.on = true;
  ins.panning_envelope.loop_on = true;
  ins.vibrato_depth = 9;
  ins.fadeout = 0x123;
  m.instruments.push_back(ins);
  std::vector<uint8_t> b = xm_bytes(m);
  size_t at = b.size() - 3 - 2 * 40 - 263;
  EXPECT_EQ(u32(b, at), 263u);
  EXPECT_EQ(std::string((const char *)&b[at + 4]), "lead");
  EXPECT_EQ(u16(b, at + 27), 2);
  EXPECT_EQ(u32(b, at + 29), 40u);
  EXPECT_EQ(b[at + 33], 0);
  EXPECT_EQ(b[at + 33 + 95], 1);
  EXPECT_EQ(u16(b, at + 129 + 4), 10);  // volume point 1: x
  EXPECT_EQ(u16(b, at + 129 + 6), 32);  //                y
  EXPECT_EQ(u16(b, at + 177 + 2), 5);   // panning point 0: y
  EXPECT_EQ(u16(b, at + 177 + 4), 7);   // panning point 1: x
  EXPECT_EQ(b[at + 225], 3);
  EXPECT_EQ(b[at + 226], 2);
  EXPECT_EQ(b[at + 227], 1);  // volume sustain
  EXPECT_EQ(b[at + 232], 1);  // panning loop end
  EXPECT_EQ(b[at + 233], 1 | 2);
  EXPECT_EQ(b[at + 234], 1 | 4);
  EXPECT_EQ(b[at + 237], 9);
  EXPECT_EQ(u16(b, at + 239), 0x123);
  size_t second = at + 263 + 40;
  EXPECT_EQ(u32(b, second), 3u);
  EXPECT_EQ(b[second + 12], 40);
  EXPECT_EQ((int8_t)b[second + 13], -16);
  EXPECT_EQ(b[second + 15], 200);
  EXPECT_EQ((int8_t)b[second + 16], -12);
  // An instrument without samples has the short header.
  m.instruments.push_back(XmInstrument());
  std::vector<uint8_t> c = xm_bytes(m);
  EXPECT_EQ(c.size(), b.size() + 29);
  EXPECT_EQ(u32(c, b.size()), 29u);
  SndSong *song = snd_load_memory(c.data(), c.size());
  EXPECT_NE(song, nullptr);
  snd_free(song);
}

TEST(SoundXmWrite, RejectsWhatCannotBeWritten) {
  struct Case {
    const char *what;
    void (*spoil)(XmModule &);
  };
  const Case cases[] = {
      {"no orders", [](XmModule &m) { m.orders.clear(); }},
      {"order names a missing pattern", [](XmModule &m) { m.orders.push_back(9); }},
      {"restart past the orders", [](XmModule &m) { m.restart = 4; }},
      {"33 channels", [](XmModule &m) { m.channels = 33; }},
      {"cells not rows * channels", [](XmModule &m) { m.patterns[0].cells.pop_back(); }},
      {"0 rows",
       [](XmModule &m) {
         m.patterns[2].rows = 0;
         m.patterns[2].cells.clear();
       }},
      {"effect above Z", [](XmModule &m) { m.patterns[0].cells[0].effect = 36; }},
      {"8-bit value out of range",
       [](XmModule &m) {
         m.instruments[0].samples[0].pcm[0] = 200;
         m.instruments[0].samples[0].sixteen_bit = false;
       }},
      {"loop past the end", [](XmModule &m) { m.instruments[0].samples[0].loop_length = 101; }},
      {"envelope ticks backwards",
       [](XmModule &m) {
         XmEnvelope &e = m.instruments[0].volume_envelope;
         e.points = 2;
         e.x[0] = 5;
         e.x[1] = 5;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    XmModule m = fixture_path();
    c.spoil(m);
    std::vector<uint8_t> b = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(xm_write_memory(m, &b, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(b.empty());
  }
}

// The reader finds every Z command by row and channel, the pattern delays, and blanks exactly the
// Z commands' effect and parameter bytes of its copy.
TEST(SoundXm, ScanFindsZCommandsAndBlanksOnlyThem) {
  XmModule m = fixture_path();
  std::vector<uint8_t> b = xm_bytes(m);
  SndXmScan scan;
  uint8_t *blanked = nullptr;
  ASSERT_EQ(snd_xm_scan(b.data(), b.size(), &scan, &blanked), 1);
  int z_cells = 0;
  for (const XmPattern &p : m.patterns)
    for (const XmCell &c : p.cells) z_cells += c.effect == XM_FX_Z;
  EXPECT_EQ((int)scan.z.size(), z_cells);

  int first, count;
  snd_xm_row(scan, 0, 2, &first, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(scan.z[first].channel, 1);
  EXPECT_EQ(scan.z[first].param, 0x22);
  EXPECT_EQ(scan.z[first + 1].channel, 3);
  EXPECT_EQ(scan.z[first + 1].param, 0x23);
  snd_xm_row(scan, 0, 4, &first, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(scan.z[first].param, 0x00);  // Z00 has no parameter byte in the packed cell
  snd_xm_row(scan, 0, 5, &first, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(scan.z[first].param, 0xFF);
  snd_xm_row(scan, 0, 1, &first, &count);
  EXPECT_EQ(count, 0);
  snd_xm_row(scan, 9, 0, &first, &count);
  EXPECT_EQ(count, 0);
  snd_xm_row(scan, 0, 16, &first, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(snd_xm_delay(scan, 1, 8), 2);
  EXPECT_EQ(snd_xm_delay(scan, 1, 7), 0);
  EXPECT_EQ(snd_xm_delay(scan, 3, 5), 1);

  // The copy differs from the file in 2 bytes per Z with a parameter, 1 for Z00, nowhere else.
  int changed = 0;
  for (size_t i = 0; i < b.size(); i++) changed += b[i] != blanked[i];
  EXPECT_EQ(changed, 2 * z_cells - 1);
  SndXmScan again;
  uint8_t *twice = nullptr;
  std::vector<uint8_t> copy(blanked, blanked + b.size());
  ASSERT_EQ(snd_xm_scan(copy.data(), copy.size(), &again, &twice), 1);
  EXPECT_TRUE(again.z.empty());
  // Row 0: Z01 (mask byte, effect, param), an empty cell, then the note and instrument beside
  // Z10, which stay.
  const uint8_t *cell = &copy[AT_PATTERN0 + 9 + 4];
  EXPECT_EQ(cell[0], 0x80 | 0x1B);
  EXPECT_EQ(cell[1], XM_NOTE_C4);
  EXPECT_EQ(cell[2], 1);
  EXPECT_EQ(cell[3], 0);
  EXPECT_EQ(cell[4], 0);
  delete[] twice;
  delete[] blanked;
}

TEST(SoundXm, BadFilesGiveNull) {
  std::vector<uint8_t> good = xm_bytes(fixture_path());
  struct Case {
    const char *what;
    size_t at;
    int value;
  };
  const Case cases[] = {
      {"not an XM id", 0, 'e'},
      {"format version 0x0103", AT_VERSION, 0x03},
      {"no channels", AT_CHANNELS, 0},
      {"33 channels", AT_CHANNELS, 33},
      {"more patterns than the file holds", AT_PATTERNS, 5},
      {"pattern packing type 1", AT_PATTERN0 + 4, 1},
      {"pattern of 0 rows", AT_PATTERN0 + 5, 0},
      {"packed size past the end", AT_PATTERN0 + 8, 0x7F},
      {"pattern header length past the end", AT_PATTERN0 + 3, 0x10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    b[c.at] = (uint8_t)c.value;
    if (c.at == AT_PATTERN0 + 5) b[c.at + 1] = 0;
    EXPECT_EQ(snd_load_memory(b.data(), b.size()), nullptr);
  }
  // A cell that runs past its pattern's packed data: pattern 0 ends with a Z cell, whose
  // parameter byte is cut off (the packed size shrinks with it).
  XmModule m = fixture_path();
  xm_cell(m, m.patterns[0], 15, 3) = fx_cell(XM_FX_Z, 0x42);
  std::vector<uint8_t> b = xm_bytes(m);
  SndSong *whole = snd_load_memory(b.data(), b.size());
  ASSERT_NE(whole, nullptr);
  snd_free(whole);
  int packed = u16(b, AT_PATTERN0 + 7);
  b[AT_PATTERN0 + 7] = (uint8_t)((packed - 1) & 0xFF);
  b[AT_PATTERN0 + 8] = (uint8_t)((packed - 1) >> 8);
  b.erase(b.begin() + AT_PATTERN0 + 9 + packed - 1);
  EXPECT_EQ(snd_load_memory(b.data(), b.size()), nullptr);

  const char text[] =
      "this is not a module, only some text that is long enough to have a header's size";
  EXPECT_EQ(snd_load_memory(text, sizeof text), nullptr);
  EXPECT_EQ(snd_load_memory(nullptr, 100), nullptr);
  EXPECT_EQ(snd_load("data/no-such-module.xm"), nullptr);
  EXPECT_EQ(snd_load("."), nullptr);
}

// Every truncation of a fixture is refused; random byte changes never make the reader or
// libopenmpt read outside the buffer (the sanitizer builds watch), and what still loads plays.
TEST(SoundXm, TruncationsAndByteFlipsAreSafe) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  ASSERT_EQ(snd_init(44100), 1);
  std::vector<uint8_t> good = xm_bytes(fixture_path());
  for (size_t n = 0; n < good.size(); n++) {
    // An exact-size copy, so that a read past its end is a heap overflow.
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    SndSong *s = snd_load_memory(cut.empty() ? nullptr : cut.data(), n);
    EXPECT_EQ(s, nullptr) << "length " << n;
    snd_free(s);
  }
  uint32_t state = 12345;
  int loaded = 0;
  std::vector<int16_t> pcm(2 * 2048);
  for (int i = 0; i < 1500; i++) {
    std::vector<uint8_t> b = good;
    int flips = 1 + i % 4;
    for (int k = 0; k < flips; k++) {
      state = state * 1664525u + 1013904223u;
      size_t at = (state >> 8) % b.size();
      state = state * 1664525u + 1013904223u;
      b[at] ^= (uint8_t)(1 + (state >> 24) % 255);
    }
    SndSong *s = snd_load_memory(b.data(), b.size());
    if (!s) continue;
    loaded++;
    ASSERT_EQ(snd_play(s), 1);
    EXPECT_EQ(snd_render(pcm.data(), 2048), 2048);
    snd_free(s);
  }
  EXPECT_GT(loaded, 0);
}
