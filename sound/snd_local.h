// snd_local.h -- private parts of the sound layer: the checked XM scan and the device seam
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// One Zxx command found in the pattern data.
struct SndZCell {
  uint16_t row;
  uint8_t channel;
  uint8_t param;
};

// What the layer needs to know of a module's patterns.
struct SndXmScan {
  int channels = 0;
  int pattern_count = 0;
  std::vector<int> rows;       // rows of each pattern
  std::vector<int> row_base;   // pattern p's rows start at row_base[p] in the two below
  std::vector<int> z_first;    // per row (+1 sentinel per pattern): first index into z
  std::vector<uint8_t> delay;  // per row: the EEx pattern delay of the last EEx (0: none)
  std::vector<SndZCell> z;     // every Z command, by pattern, row, then channel
};

// Checks the XM module at data[0..size) in full (header, every pattern, every instrument and
// its sample data must lie inside the file, format version 0x0104) and fills *scan.
// *blanked receives a copy of the file (size bytes, new[]; the caller deletes it) in which every
// Z command's effect and parameter bytes are 0. Returns 1, or 0 with nothing allocated.
int snd_xm_scan(const uint8_t *data, size_t size, SndXmScan *scan, uint8_t **blanked);

// The Z commands of (pattern, row): sets *first to the first of *count entries of scan.z.
// A pattern or row that the module does not have gives none.
void snd_xm_row(const SndXmScan &scan, int pattern, int row, int *first, int *count);

// The EEx pattern delay of (pattern, row), 0 when none or out of range.
int snd_xm_delay(const SndXmScan &scan, int pattern, int row);

// The device seam. A device pulls audio with snd_mix from a thread of its own.
// snd_mix fills frames stereo frames at out (null: rendered and dropped). latency_frames is
// what the device still holds of earlier calls, so how far the ear is behind; each row's
// callbacks are held back until the row is heard, give or take half of `frames`. With
// latency_frames 0 the callbacks fire as the rows are rendered. Never fails.
void snd_mix(int16_t *out, int frames, int latency_frames);

// The card's pull: as snd_mix, except that once the layer has given the card up
// (snd_device_lost) it renders nothing and fills out with silence, so a card that comes back
// to life never plays the song alongside the silent device that took its place.
void snd_mix_card(int16_t *out, int frames, int latency_frames);

// A card that can no longer play calls this (from any thread but never from inside a pull):
// the device was removed, or its pulls stopped coming. The layer goes on on the silent device
// from the same song position, so the Zxx reports, and the show's timeline, go on in real
// time; snd_output() says SND_OUTPUT_SILENT from then on. Once; later calls do nothing.
void snd_device_lost(void);

// A card whose pulls have not come for this long while it is open is taken for stalled.
enum { SND_CARD_STALL_MS = 500 };

// Faults a test can make a card show: its pulls stop coming (the pull waits in the card's
// thread until the fault is cleared), or the card reports itself removed. SND_FAULT_NONE
// clears them. Cards read the fault with snd_test_fault().
enum { SND_FAULT_NONE = 0, SND_FAULT_STALL = 1, SND_FAULT_REMOVED = 2 };
void snd_test_set_fault(int fault);
int snd_test_fault(void);

// The song frame at which the earliest row with Zxx commands not yet delivered starts, or -1
// when none is waiting among the rows rendered so far. Lets a device time a pull to that row.
int64_t snd_next_event_frame(void);

// The platform's sound card, one file per platform chosen by the build: snd_device_sdl.cpp
// (SDL2), snd_device_winmm.cpp (Windows' waveOut), snd_device_webaudio.cpp (a browser's Web
// Audio), snd_device_none.cpp (no card: always fails). Returns 1 when a real device plays, 0 (everything undone) otherwise. Each device tells the layer how far
// the ear is behind through the latency_frames of its pulls.
int snd_device_open(int rate);

// The layer's threads take none of the process's quit, stop and resize signals (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH): those belong to the controlling thread, whose handlers
// give the terminal back. A thread starts with the mask of the thread that creates it, so every
// thread the layer or the libraries below it start is started between snd_signals_block and
// snd_signals_restore (per calling thread, nesting). snd_signals_posix.cpp; where there are no
// such signals, snd_signals_none.cpp, which does nothing.
void snd_signals_block(void);
void snd_signals_restore(void);

// The silent device: a thread that pulls snd_mix in real time, a little ahead of the clock as
// a card would. Returns 1, or 0 when the thread cannot be started.
int snd_silent_open(int rate);

// Tells the silent device that a song starts now: its clock starts again there, so the song's
// first row is heard at once however far behind the device's thread had fallen.
void snd_silent_resync(void);

// Stop the card or the silent device and wait until its thread has left snd_mix. Harmless
// when the device is not open.
void snd_device_close(void);
void snd_silent_close(void);
