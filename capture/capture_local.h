// capture_local.h -- private parts of the offline renderer: the file writers
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

// An asciicast v2 file: a header line, then one [time, "o", data] line per event.
struct CastWriter {
  FILE *file;
  bool failed;
};

// Creates the file and writes the header. False when it cannot be created.
bool cast_open(CastWriter *w, const char *path, int columns, int rows);
// One output event at t_ms; scratch is reused for the escaped text. False after a write error.
bool cast_event(CastWriter *w, int64_t t_ms, const char *bytes, size_t n, std::vector<char> *scratch);
// Closes the file; false when anything failed to be written. Harmless when never opened.
bool cast_close(CastWriter *w);

// A 16-bit stereo PCM WAV file at CAPTURE_RATE; the sizes are filled in on closing.
struct WavWriter {
  FILE *file;
  uint64_t frames;
  bool failed;
};

bool wav_open(WavWriter *w, const char *path);
// Appends frames stereo frames (left, right interleaved).
bool wav_write(WavWriter *w, const int16_t *pcm, int frames);
bool wav_close(WavWriter *w);
