// frames_play.cpp -- the whole show stepped at a fixed frame rate with offline sound, and grid hashes
#include "tests/frames/frames_play.h"

#include <stdio.h>
#include <string.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "sound/snd.h"
#include "textmode/tm_con.h"

// Steps the show on a computed clock instead of real time, so a run depends on the frame number
// and not on machine speed. For each frame, sound is rendered up to the frame's time first, then
// the scene is drawn, then the hook sees the finished grid. The hash and line functions turn that
// grid into text a hook can write out.
enum { SOUND_RATE = 44100, SOUND_CHUNK = 4096, MAX_SHOW_S = 900 };

static void render_sound_to(int64_t target) {
  static int16_t pcm[2 * SOUND_CHUNK];
  // The samples are thrown away; rendering only moves the song on. A render that gives nothing
  // ends the loop, which would otherwise spin forever.
  while (snd_rendered_frames() < target) {
    const int64_t left = target - snd_rendered_frames();
    if (snd_render(pcm, left < SOUND_CHUNK ? (int)left : SOUND_CHUNK) <= 0) break;
  }
}

int frames_play(int fps, long max_frames, FramesHook hook, void *user, FramesResult *result) {
  FramesResult local = {0, 0, 0};
  if (!result) result = &local;
  *result = local;
  if (fps < 1 || fps > 1000) {
    fprintf(stderr, "the frame rate must be 1..1000, not %d\n", fps);
    return 1;
  }
  if (const char *missing = assets_check()) {
    fprintf(stderr, "%s is missing or short; run where data/ is\n", missing);
    return 1;
  }

  demo_restart();
  tmcon_set_title(DEMO_TITLE);
  console_window_setup(CELL_COLS, CELL_ROWS, 1);
  tm_open();
  assets_load();
  snd_select_output(SND_OUTPUT_OFFLINE);
  const bool playing = music_start(SOUNDTRACK_PATH) == 1 && snd_output() == SND_OUTPUT_OFFLINE;

  const long limit = max_frames > 0 ? max_frames : (long)MAX_SHOW_S * fps;
  long k = 0;
  int32_t t = 0;
  while (playing && k < limit) {
    // Computed from k each time, so truncation never adds up: at 30 fps the times run 0, 33, 66,
    // 100.
    t = (int32_t)((int64_t)k * 1000 / fps);
    // At t = 40 the target is 1764 + 1 = 1765 sound frames.
    render_sound_to((int64_t)t * SOUND_RATE / 1000 + 1);
    demo_time = t;
    scene_frame(t);
    const int go_on = hook ? hook(user, k, t) : 1;
    ++k;
    // Tested after the hook and the count, so the closing frame is included.
    if (quit_requested) {
      result->closed = 1;
      break;
    }
    if (!go_on) break;
  }
  result->frames = k;
  result->last_ms = t;

  assets_free();
  music_stop();
  tm_close();
  if (!playing) {
    fprintf(stderr, "cannot play %s offline\n", SOUNDTRACK_PATH);
    return 1;
  }
  return 0;
}

static uint64_t fnv_bytes(uint64_t h, const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

uint64_t frames_grid_hash(const CellGrid *grid) {
  uint64_t h = 0xCBF29CE484222325ull;
  // Low byte first whatever the host's byte order: 300 columns give 2C 01.
  const unsigned char size[4] = {(unsigned char)grid->columns, (unsigned char)(grid->columns >> 8),
                                 (unsigned char)grid->rows, (unsigned char)(grid->rows >> 8)};
  h = fnv_bytes(h, size, 4);
  const size_t cells = (size_t)grid->columns * (size_t)grid->rows;
  if (cells == 0) return h;
  h = fnv_bytes(h, grid->characters, cells);
  return fnv_bytes(h, grid->attributes, cells);
}

void frames_hash_line(long frame, int32_t t_ms, uint64_t hash, char *out) {
  // Printed as two 32-bit halves because unsigned long has only 32 bits on Windows.
  snprintf(out, 64, "%ld %ld %08lx%08lx\n", frame, (long)t_ms, (unsigned long)(hash >> 32),
           (unsigned long)(hash & 0xFFFFFFFFu));
}

void frames_state_line(long frame, int32_t t_ms, uint64_t hash, char *out) {
  snprintf(out, 96, "%ld %ld %d %lu %08lx%08lx\n", frame, (long)t_ms, (int)scene_state()->scene_type,
           (unsigned long)tm_rand_state(), (unsigned long)(hash >> 32),
           (unsigned long)(hash & 0xFFFFFFFFu));
}
