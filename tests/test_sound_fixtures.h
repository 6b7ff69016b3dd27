// test_sound_fixtures.h -- XM fixtures for the sound tests, and an independent walk of their rows
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "tools/xm_write.h"

// One Z command as the song should report it: ms is the exact start of its row.
struct RefEvent {
  int param;
  double ms;
  int order;
  int pattern;
  int row;
};

inline XmCell fx_cell(int effect, int param) {
  XmCell c;
  c.effect = (uint8_t)effect;
  c.param = (uint8_t)param;
  return c;
}

inline XmCell note_cell(int note, int effect = 0, int param = 0) {
  XmCell c = fx_cell(effect, param);
  c.note = (uint8_t)note;
  c.instrument = 1;
  return c;
}

// A looped 16-bit saw of 100 frames, audible enough to show any change to the sound.
inline XmInstrument fixture_instrument(void) {
  XmInstrument ins;
  ins.name = "saw";
  XmSample s;
  s.sixteen_bit = true;
  for (int i = 0; i < 100; i++) s.pcm.push_back((int16_t)(i * 600 - 30000));
  s.loop = 1;
  s.loop_length = 100;
  ins.samples.push_back(s);
  return ins;
}

// The path fixture: breaks, jumps, a pattern loop, a pattern delay, speed and tempo changes,
// two Z on one row, two pattern delays on one row, Z beside a note, Z00 and ZFF, Z on rows never played, and a loop at the end
// to the restart position. Every BPM used divides 110250, so each tick is a whole number of
// frames at 44.1 kHz.
inline XmModule fixture_path(void) {
  XmModule m;
  m.name = "path";
  m.channels = 4;
  m.speed = 6;
  m.bpm = 125;
  m.orders = {0, 1, 2, 3};
  m.restart = 3;
  m.patterns.resize(4);
  m.patterns[0].rows = 16;
  m.patterns[1].rows = 12;
  m.patterns[2].rows = 8;
  m.patterns[3].rows = 8;
  m.instruments.push_back(fixture_instrument());

  XmPattern &p0 = m.patterns[0];
  xm_cell(m, p0, 0, 0) = fx_cell(XM_FX_Z, 0x01);
  xm_cell(m, p0, 0, 2) = note_cell(XM_NOTE_C4, XM_FX_Z, 0x10);  // Z beside a note
  xm_cell(m, p0, 2, 1) = fx_cell(XM_FX_Z, 0x22);                // two on one row
  xm_cell(m, p0, 2, 3) = fx_cell(XM_FX_Z, 0x23);
  xm_cell(m, p0, 2, 0) = note_cell(XM_NOTE_C4 + 7);
  xm_cell(m, p0, 4, 1) = fx_cell(XM_FX_Z, 0x00);
  xm_cell(m, p0, 5, 2) = fx_cell(XM_FX_Z, 0xFF);
  xm_cell(m, p0, 6, 0) = fx_cell(XM_FX_SPEED, 3);
  xm_cell(m, p0, 6, 3) = fx_cell(XM_FX_Z, 0x05);
  xm_cell(m, p0, 8, 1) = fx_cell(XM_FX_SPEED, 150);
  xm_cell(m, p0, 8, 0) = fx_cell(XM_FX_Z, 0x06);
  xm_cell(m, p0, 10, 2) = fx_cell(XM_FX_BREAK, 0x04);  // to order 1, row 4
  xm_cell(m, p0, 12, 0) = fx_cell(XM_FX_Z, 0x77);      // never played

  XmPattern &p1 = m.patterns[1];
  xm_cell(m, p1, 1, 0) = fx_cell(XM_FX_Z, 0x88);  // skipped by the break
  xm_cell(m, p1, 4, 0) = fx_cell(XM_FX_Z, 0x10);
  xm_cell(m, p1, 5, 1) = fx_cell(XM_FX_EXTENDED, 0x60);  // loop start
  xm_cell(m, p1, 5, 0) = fx_cell(XM_FX_Z, 0x11);
  xm_cell(m, p1, 6, 0) = note_cell(XM_NOTE_C4 + 3, XM_FX_Z, 0x12);
  xm_cell(m, p1, 7, 1) = fx_cell(XM_FX_EXTENDED, 0x62);  // back to row 5, twice
  xm_cell(m, p1, 8, 2) = fx_cell(XM_FX_EXTENDED, 0xE2);  // the row lasts three times as long
  xm_cell(m, p1, 8, 0) = fx_cell(XM_FX_Z, 0x13);
  xm_cell(m, p1, 9, 3) = fx_cell(XM_FX_SPEED, 98);
  xm_cell(m, p1, 9, 0) = fx_cell(XM_FX_Z, 0x14);
  xm_cell(m, p1, 10, 1) = fx_cell(XM_FX_JUMP, 3);  // over order 2
  xm_cell(m, p1, 11, 0) = fx_cell(XM_FX_Z, 0x99);  // never played

  XmPattern &p2 = m.patterns[2];
  for (int r = 0; r < 8; r++) xm_cell(m, p2, r, 0) = fx_cell(XM_FX_Z, 0xAA);  // never played

  XmPattern &p3 = m.patterns[3];
  xm_cell(m, p3, 0, 0) = fx_cell(XM_FX_SPEED, 4);
  xm_cell(m, p3, 0, 1) = fx_cell(XM_FX_SPEED, 125);
  xm_cell(m, p3, 0, 2) = note_cell(XM_NOTE_C4 - 12, XM_FX_Z, 0x20);
  xm_cell(m, p3, 3, 3) = fx_cell(XM_FX_Z, 0x21);
  xm_cell(m, p3, 5, 1) = fx_cell(XM_FX_EXTENDED, 0xE3);  // two delays: the last one counts
  xm_cell(m, p3, 5, 2) = fx_cell(XM_FX_EXTENDED, 0xE1);
  xm_cell(m, p3, 6, 3) = fx_cell(XM_FX_Z, 0x24);
  return m;
}

// One row, played over and over: the end of the song loops onto the same order and row, so
// only the time shows that the row began again.
inline XmModule fixture_one_row(void) {
  XmModule m;
  m.name = "one row";
  m.channels = 2;
  m.speed = 2;
  m.bpm = 105;
  m.orders = {0};
  m.patterns.resize(1);
  m.patterns[0].rows = 1;
  m.instruments.push_back(fixture_instrument());
  xm_cell(m, m.patterns[0], 0, 0) = note_cell(XM_NOTE_C4);
  xm_cell(m, m.patterns[0], 0, 1) = fx_cell(XM_FX_Z, 0x31);
  return m;
}

// A pattern loop over a single row: the second pattern's first row loops onto itself (E63 with
// the loop start at row 0), so it is played four times in a row without any change of
// position, between rows that do change it.
inline XmModule fixture_one_row_loop(void) {
  XmModule m;
  m.name = "one-row loop";
  m.channels = 2;
  m.speed = 3;
  m.bpm = 125;
  m.orders = {0, 1};
  m.patterns.resize(2);
  m.patterns[0].rows = 4;
  m.patterns[1].rows = 4;
  m.instruments.push_back(fixture_instrument());
  XmPattern &p0 = m.patterns[0];
  xm_cell(m, p0, 0, 0) = note_cell(XM_NOTE_C4, XM_FX_Z, 0x40);
  xm_cell(m, p0, 3, 0) = fx_cell(XM_FX_Z, 0x43);
  XmPattern &p1 = m.patterns[1];
  xm_cell(m, p1, 0, 0) = fx_cell(XM_FX_Z, 0x41);
  xm_cell(m, p1, 0, 1) = fx_cell(XM_FX_EXTENDED, 0x63);
  xm_cell(m, p1, 1, 0) = note_cell(XM_NOTE_C4 + 5, XM_FX_Z, 0x42);
  return m;
}

// The same module with every Z command taken out.
inline XmModule without_z(XmModule m) {
  for (XmPattern &p : m.patterns)
    for (XmCell &c : p.cells)
      if (c.effect == XM_FX_Z) c.effect = c.param = 0;
  return m;
}

// Walks the rows as FastTracker 2 plays them, from the pattern data alone: Fxx on a row's first
// tick, EEx, E6x per channel, Dxx, Bxx, the end of the order list going to the restart position.
// Returns the Z commands of every row that starts before until_ms.
inline std::vector<RefEvent> reference_events(const XmModule &m, double until_ms) {
  std::vector<RefEvent> out;
  int order = 0, row = 0, speed = m.speed, bpm = m.bpm;
  std::vector<int> loop_row(m.channels, 0), loop_left(m.channels, 0);
  double ms = 0.0;
  while (ms < until_ms) {
    int pat = m.orders[order];
    const XmPattern &p = m.patterns[pat];
    auto cell = [&](int ch) -> XmCell {
      return p.cells.empty() ? XmCell() : p.cells[(size_t)row * m.channels + ch];
    };
    int delay = 0;
    for (int ch = 0; ch < m.channels; ch++) {
      XmCell c = cell(ch);
      if (c.effect == XM_FX_SPEED && c.param > 0) {
        if (c.param < 0x20)
          speed = c.param;
        else
          bpm = c.param;
      }
      if (c.effect == XM_FX_EXTENDED && (c.param >> 4) == 0xE) delay = c.param & 15;
    }
    for (int ch = 0; ch < m.channels; ch++)
      if (cell(ch).effect == XM_FX_Z) out.push_back(RefEvent{cell(ch).param, ms, order, pat, row});
    ms += speed * (1 + delay) * 2500.0 / bpm;

    int next_order = order, next_row = row + 1;
    bool jumped = false;
    for (int ch = 0; ch < m.channels; ch++) {
      XmCell c = cell(ch);
      if (c.effect == XM_FX_EXTENDED && (c.param >> 4) == 0x6) {
        int x = c.param & 15;
        if (x == 0)
          loop_row[ch] = row;
        else if (loop_left[ch] == 0) {
          loop_left[ch] = x;
          next_row = loop_row[ch];
        } else if (--loop_left[ch] > 0)
          next_row = loop_row[ch];
      }
      if (c.effect == XM_FX_BREAK) {
        next_order = jumped ? next_order : order + 1;
        next_row = (c.param >> 4) * 10 + (c.param & 15);
        jumped = true;
      }
      if (c.effect == XM_FX_JUMP) {
        next_order = c.param;
        if (!jumped) next_row = 0;
        jumped = true;
      }
    }
    if (!jumped && next_row >= p.rows) {
      next_order = order + 1;
      next_row = 0;
    }
    if (next_order >= (int)m.orders.size()) next_order = m.restart;
    if (next_order != order) std::fill(loop_row.begin(), loop_row.end(), 0);
    order = next_order;
    row = next_row;
  }
  return out;
}

inline std::vector<uint8_t> xm_bytes(const XmModule &m) {
  std::vector<uint8_t> b;
  xm_write_memory(m, &b);
  return b;
}
