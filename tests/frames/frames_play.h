// frames_play.h -- the whole show on a fixed frame step, for comparing platforms frame by frame.
// Library `frames_play` (links demo_core; the program adds one console back end). Plain C++,
// no test framework, so it builds wherever the show builds. Main thread only.
#pragma once

#include <stdint.h>

#include "textmode/textmode.h"

// Called after every frame has been drawn and presented, with its number (from 0) and its time
// (frame * 1000 / fps ms, truncated). Return 1 to go on, 0 to stop after this frame.
typedef int (*FramesHook)(void *user, long frame, int32_t t_ms);

struct FramesResult {
  long frames;       // frames drawn
  int32_t last_ms;   // time of the last one
  int closed;        // 1 when the show ended by its closing scene
};

// Plays the show from data/ below the working directory as the offline recorder does: a fresh
// generator, director and sync queue; the window set-up and tm_open on the console back end
// linked in; the catalogue loaded; the soundtrack rendered offline, up to and including the
// sound frame of each frame's time before that frame is drawn; scene_frame on that time; then
// the hook. Ends at the frame in which the closing scene asks to quit, after max_frames frames
// (0: no limit but the closing scene, with 900 s of show time as a bound) or when the hook says
// so; then frees the catalogue, stops the music and closes the renderer. Returns 0, or 1 with
// a message on standard error when fps is outside 1..1000, data is missing, or the soundtrack
// cannot be played offline. The sound layer stays offline for the rest of the process.
int frames_play(int fps, long max_frames, FramesHook hook, void *user, FramesResult *result);

// A 64-bit FNV-1a hash of a grid: its size, then every character, then every attribute, in
// cell order. The same grid gives the same hash on every platform.
uint64_t frames_grid_hash(const CellGrid *grid);

// One line of a hash list: "<frame> <t_ms> <hash as 16 hex digits>\n" into out (room for 64).
void frames_hash_line(long frame, int32_t t_ms, uint64_t hash, char *out);

// The same with the show's state after the frame: "<frame> <t_ms> <scene> <rand_state> <hash
// as 16 hex digits>\n" into out (room for 96), scene the director's current scene type and
// rand_state the generator's state (decimal).
void frames_state_line(long frame, int32_t t_ms, uint64_t hash, char *out);
