// capture.h -- the offline renderer: the whole show on a virtual clock, with the soundtrack
// rendered offline and the terminal output kept in memory, written out as recordings.
// Library `demo_capture` (links demo_core, textmode_memory, cellpng); the program
// `quartz-capture` is its command line. Main thread only; one run at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  CAPTURE_RATE = 44100,  // sound frames per second
  CAPTURE_DEFAULT_FPS = 25,
  CAPTURE_DEFAULT_SHEET_MS = 2000,  // show time between two tiles of the contact sheet
  CAPTURE_MAX_SHOW_S = 900,         // without a frame limit, a show that never closes stops here
  CAPTURE_MAX_PICTURES = 100000     // frames and times chosen for pictures, in all
};

// Called after every frame with its number (from 0), its time t (ms), and the terminal bytes
// it produced (valid during the call only).
typedef void (*CaptureFrameHook)(void *user, long frame, int32_t t, const char *bytes, size_t n);

// What to make. Zero-initialise, then set what is wanted; null paths are not written.
struct CaptureOptions {
  int fps;                 // virtual clock: frame k shows time k * 1000 / fps ms; 0 means 25
  long max_frames;         // stop after this many frames; 0: at the closing scene only
  const char *cast_path;   // asciicast v2 recording of the terminal output
  const char *wav_path;    // the soundtrack as rendered, 16-bit stereo PCM WAV
  const char *png_dir;     // folder for the chosen frames, frame_NNNNNN.png (made, with its
                           // parents, when missing)
  const long *png_frames;  // chosen frame numbers, any order, repeats allowed
  int png_frame_count;
  const int32_t *png_times;  // chosen times (ms): the first frame at or after each
  int png_time_count;        // png_frame_count + png_time_count <= CAPTURE_MAX_PICTURES
  const char *sheet_path;    // contact sheet of the whole show (PNG)
  int sheet_every_ms;        // show time between tiles; 0 means CAPTURE_DEFAULT_SHEET_MS
  const char *video_path;    // a video (frames and sound) made with ffmpeg, when it is on PATH
  const char *font_path;     // PSF font of the pictures; null: the built-in cell font
  int true_colour;           // 1: the recording uses the console palette as 24-bit colours;
                             // 0: the terminal's own 16 colours
  int narrow_cells;          // 1: the recording draws a column a cell (80 x 50); 0: two
                             // columns a cell (160 x 50), square on a terminal's tall cells
  int progress;              // 1: progress and scene changes on standard error
  CaptureFrameHook hook;     // optional, called after every frame
  void *hook_user;
};

// What a run did.
struct CaptureStats {
  long frames;            // frames rendered
  int32_t last_time_ms;   // time of the last frame
  int closed;             // 1 when the show ended by its closing scene
  uint64_t frame_bytes;   // terminal bytes of all frames (the first with the set-up; the
                          // tear-down not counted)
  uint64_t sound_frames;  // stereo sound frames rendered
  int interrupted;        // the signal (SIGINT, SIGTERM, SIGHUP) that stopped the run, or 0
};

// Plays the show from data/ below the working directory, or else from the installed data (the
// folder beside the program, then the one fixed at build time), found as assets_locate finds
// it; the working directory is never changed, so the paths of the options name files from it.
// Resets the generator, the director, the sync queue and the memory console, starts the renderer
// and loads the catalogue, plays the soundtrack offline (its Zxx events reach the queue at their
// song times, before the frame whose time has reached them), runs scene_frame on the virtual
// clock until the frame in which quit_requested is set (or max_frames), then tears everything
// down and finishes the outputs.
//
// Every output is whole or absent: each is written under a temporary name beside its place and
// renamed into place only when the whole run has succeeded; on any failure or stop every file
// the run made is removed (the temporaries, pictures already written, folders it made), and
// files that were there before are left as they were. A path naming a device or FIFO is
// written directly and never removed.
//
// Returns 0 on success. Returns 1, with one message on standard error, when an option is bad,
// data is missing, short, damaged or not a regular file (checked before anything is opened,
// so a FIFO in place of a file never blocks), a file of the catalogue does not load, the
// soundtrack cannot be played, an output cannot be written (outputs are opened before the
// show starts, so an unwritable one costs no rendering), or a show without a frame limit does
// not reach its closing scene within CAPTURE_MAX_SHOW_S. SIGINT, SIGTERM and SIGHUP are
// caught for the length of the run (the earlier handlers are put back at its end): the run
// stops, removes its files, says so, sets stats->interrupted and returns 1.
// A video asked for without ffmpeg on PATH is skipped with a message; that is not a failure.
// The sound layer's output is switched to offline for the rest of the process.
int capture_run(const CaptureOptions *options, CaptureStats *stats);

// Writes bytes as the inside of a JSON string: quote, backslash and control characters
// escaped, valid UTF-8 passed through, any other byte as the code point of the same value.
// Returns the characters written into out (room for 6 * n), without a terminating zero.
size_t capture_json_escape(const char *bytes, size_t n, char *out);
