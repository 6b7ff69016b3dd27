// snd.h -- the sound layer: XM module playback with Zxx command reports, on a device, silently
// in real time, or rendered into memory.
//
// One output for the process, chosen once by snd_init:
//   SND_OUTPUT_AUTO     the sound card (SDL2; waveOut on Windows); when no device can be
//                       opened (no card, no sound server, a remote login, or SDL picks its
//                       "dummy"/"disk" drivers), the silent device instead. The environment
//                       variable QM_SOUND=silent forces the silent device. A card that goes
//                       away while it plays (SDL reports it removed, or it stops asking for
//                       audio for half a second) gives way to the silent device, from the same
//                       song position: the reports go on.
//   SND_OUTPUT_SILENT   no sound: the playing module is rendered and discarded in real time on a
//                       thread of the layer's own, so its Zxx reports arrive as with sound
//                       (within about 1.5 ms of a monotonic clock). Time during which the process
//                       was stopped (Ctrl-Z) is left out: playback resumes where it stopped and
//                       does not race through the gap.
//   SND_OUTPUT_OFFLINE  no device and no thread: the caller renders with snd_render, as fast as it
//                       likes, and the Zxx callbacks run inside snd_render in the caller's thread.
// Messages of the libraries below (ALSA, SDL, libopenmpt) never reach the terminal.
//
// Song position. One song plays at a time. Rows are watched as the audio is rendered (in chunks
// of 32 frames); every row that is played, along the song's real path (breaks, jumps, pattern
// loops, pattern delays, speed and tempo changes, the loop to the restart position at the end),
// reports its Zxx commands once, in channel order, at the row's start. Song time counts rendered
// frames from the last snd_play, in milliseconds truncated, and keeps growing across the loop.
// The reported time of a row is its start within 1 ms.
//
// Threads. The callbacks run on the device's thread (on the caller's thread in offline mode),
// when the row is heard: on a sound card they are held back by the device's buffer, so that they
// coincide with the sound. Everything else is called from one controlling thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { SND_OUTPUT_NONE = -1, SND_OUTPUT_AUTO = 0, SND_OUTPUT_SILENT = 1, SND_OUTPUT_OFFLINE = 2 };

// Frames of the device buffer asked of SDL. The callbacks are held back by what the device has
// queued (one such buffer) and so fire within half a buffer (11.6 ms at 44.1 kHz) of the sound.
enum { SND_DEVICE_FRAMES = 1024 };

struct SndSong;  // a loaded module; owned by the caller from snd_load until snd_free

// Called once for every Zxx command played. song is the playing song; param is xx.
// Inside it snd_time_ms, snd_order, snd_pattern and snd_row on that song report the position of
// the row that holds the command. Those four, on that song, are the only calls into the layer it
// may make: it runs while the layer holds its lock, and any other call would wait for itself.
typedef void (*SndZxxCallback)(SndSong *song, uint8_t param);

// Chooses the output that the next snd_init opens (SND_OUTPUT_AUTO at start). Has no effect
// once snd_init has succeeded.
void snd_select_output(int output);

// Opens the output chosen with snd_select_output, mixing at rate frames per second (8000..192000;
// the show uses 44100) in 16-bit stereo, as many voices as the module needs.
// Returns 1 when output is ready (on AUTO that is always, with the silent device as the last
// resort), 0 on a bad rate or when the silent thread cannot be started; 1 again without doing
// anything when already initialised.
int snd_init(int rate);

// The output in use: SND_OUTPUT_OFFLINE, SND_OUTPUT_SILENT, SND_OUTPUT_AUTO when a sound card
// plays, SND_OUTPUT_NONE before a successful snd_init.
int snd_output(void);

// Loads an XM module (format version 0x0104) from a file. The file is checked completely
// before anything else sees it: a missing file, anything that is not an XM module, a file cut
// short or with any length or offset pointing outside it gives null. Never reads outside the
// file. Works before snd_init too.
SndSong *snd_load(const char *path);

// The same from size bytes at data (copied; the caller keeps data).
SndSong *snd_load_memory(const void *data, size_t size);

// Installs the Zxx callback of song (null removes it). Returns 1, or 0 when song is null.
int snd_set_zxx_callback(SndSong *song, SndZxxCallback callback);

// Starts song from its first order and row, in place of any song that was playing. Song time
// starts at 0. Returns 1, or 0 when song is null or snd_init has not succeeded.
int snd_play(SndSong *song);

// Stops song if it is playing and releases it. When snd_free returns, no callback for song is
// running and none will arrive. Null is ignored.
void snd_free(SndSong *song);

// Song time in milliseconds: inside the callback, the start of the row that reports; otherwise
// the time of the song being heard now (0 when song is not playing).
int snd_time_ms(SndSong *song);

// Order position, pattern and row: inside the callback those of the reporting row; otherwise
// of the row being heard now (-1 when song is not playing or no row has been heard yet).
int snd_order(SndSong *song);
int snd_pattern(SndSong *song);
int snd_row(SndSong *song);

// Offline output only: renders frames stereo frames (left, right interleaved) of 16-bit PCM of
// the playing song into pcm (room for 2 * frames values), firing the callbacks as the rendering
// passes each row. At the song's end it loops to the restart position and goes on. Returns the
// frames written: frames, or 0 (pcm untouched) when the output is not offline, nothing plays or
// frames < 1.
int snd_render(int16_t *pcm, int frames);

// Any output: moves the playing song ahead by frames frames without sound, as snd_render
// would render them (the same rows, callbacks and times, on the caller's thread), so that a
// show can start part-way. On a sound card the device goes on from the new position. Returns
// the frames skipped: frames, or 0 when nothing plays or frames < 1.
int snd_skip(int frames);

// Offline output only: with unheard = 1 the caller wants the row reports of snd_render and not
// its samples, so the voices are advanced without being mixed (much cheaper): rows, their
// reports and their times stay exactly the same, and pcm receives no usable sound (silence).
// 0, the default, mixes the full sound again. Holds for the playing song and for songs played
// later; on the other outputs it changes nothing.
void snd_render_unheard(int unheard);

// Frames rendered of the playing song since its snd_play (0 when nothing plays).
int64_t snd_rendered_frames(void);

// Calls made into the layer so far, for tests (never reset).
struct SndCallCounts {
  int init;
  int load;
  int set_callback;
  int play;
  int free;
};
SndCallCounts snd_call_counts(void);
