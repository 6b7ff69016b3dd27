// capture_local.h -- private parts of the offline renderer: outputs made whole or not at all,
// and the file writers
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// An output made whole or not at all: it is written under a temporary name beside its place
// (".tmp<pid>-<name>", in the same folder, so the name keeps its extension and the rename
// cannot cross file systems; the start of a name too long for the tag is left out) and renamed into place once complete. A path that names
// something other than a regular file (a device such as /dev/full, a FIFO) is written in
// place and never removed.
struct OutFile {
  std::string path;  // where the output ends up
  std::string temp;  // what is being written; equal to path when in_place
  bool in_place;
  bool open;  // temp exists (or, in place, is being written) and is ours to finish
};

// Creates the temporary file for path (new, never an existing file), or, when path names a
// device or FIFO, only notes that. False (errno set, nothing created) when it cannot be made.
bool out_begin(OutFile *o, const char *path);

// Puts the finished temporary file in place: flushed to the disk when sync is set, then
// renamed over path. False (errno set, the temporary removed) when that fails. Harmless when
// not open.
bool out_commit(OutFile *o, bool sync);

// Removes the temporary file; an output written in place is left. Harmless when not open.
void out_discard(OutFile *o);

// The shell command (without its output file, which follows it) that encodes raw rgb24
// frames of width x height pixels at fps from standard input into AV1 in Matroska.
std::string video_encode_command(int width, int height, int fps);

// An asciicast v2 file: a header line, then one [time, "o", data] line per event.
struct CastWriter {
  FILE *file;
  bool failed;
};

// Creates the file and writes the header. False when it cannot be created.
bool cast_open(CastWriter *w, const char *path, int columns, int rows);
// One output event at t_ms; scratch is reused for the escaped text. False after a write error.
bool cast_event(CastWriter *w, int64_t t_ms, const char *bytes, size_t n,
                std::vector<char> *scratch);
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
