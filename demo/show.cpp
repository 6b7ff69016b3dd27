// show.cpp -- the show's start-up, one frame, tear-down and the offline player, for every program
#include <stdio.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "sound/snd.h"
#include "textmode/textmode.h"

enum {
  SOUND_RATE = 44100,   // music_start's rate
  RENDER_CHUNK = 4096,  // frames rendered offline at a time
  SKIP_CHUNK = 1 << 20  // frames skipped at a time on a live output
};

static struct {
  int open;
  int offline;
  int unheard;
  ShowSoundHook sound_hook;
  void *sound_user;
} show;

static void set_fault(DataFault *fault, const char *dir, const char *name, const char *why) {
  if (fault) assets_name_fault(fault, dir, name, why);
}

int show_open(const char *data_dir, const ShowConfig *config, DataFault *fault) {
  static const ShowConfig DEFAULTS = {SHOW_SOUND_LIVE, 0, 0, nullptr, nullptr};
  const ShowConfig *c = config ? config : &DEFAULTS;
  set_fault(fault, data_dir, nullptr, nullptr);
  if (show.open) show_close();
  if (!show_check_data(data_dir, c->strict, fault)) return SHOW_DATA_FAULT;

  demo_restart();
  // The show owns the console: its title, a window of the grid's size, full screen.
  tm_set_window(DEMO_TITLE, 1);
  tm_open();
  // The loaders report what they meet on standard output and leave the slot empty; the check
  // above leaves only a model's content (or a file changed since) for them to meet.
  const char *failed = assets_load(data_dir);
  if (failed && c->strict) {
    assets_free();
    tm_close();
    set_fault(fault, data_dir, failed, "could not be loaded");
    return SHOW_DATA_FAULT;
  }
  if (failed) set_fault(fault, data_dir, failed, "could not be loaded");

  // Offline is asked of the layer before it starts; it holds for the process, so a show offline
  // after one live is refused rather than played on the wrong clock. A live show plays on
  // whatever output was chosen.
  const bool offline = c->sound == SHOW_SOUND_OFFLINE;
  if (offline) {
    snd_select_output(SND_OUTPUT_OFFLINE);
    snd_render_unheard(c->unheard ? 1 : 0);
  }
  char soundtrack[SHOW_MAX_PATH];
  snprintf(soundtrack, sizeof soundtrack, "%s/%s", data_dir, SOUNDTRACK_FILE);
  const int started = music_start(soundtrack);
  const int output = snd_output();
  const bool wrong_output = offline && output != SND_OUTPUT_OFFLINE;
  if (!started || wrong_output) {
    music_stop();
    if (offline) snd_render_unheard(0);
    assets_free();
    tm_close();
    // The check loaded the file once: a layer that plays nothing, or elsewhere than asked, is
    // the layer's fault; a song it refuses now is the file's.
    if (output == SND_OUTPUT_NONE || wrong_output) {
      set_fault(fault, data_dir, SOUNDTRACK_FILE,
                "cannot be played: the sound layer did not start");
      return SHOW_SOUND_FAULT;
    }
    set_fault(fault, data_dir, SOUNDTRACK_FILE, "is not a module that can be played");
    return SHOW_DATA_FAULT;
  }
  show.open = 1;
  show.offline = offline;
  show.unheard = offline && c->unheard;
  show.sound_hook = c->sound_hook;
  show.sound_user = c->sound_user;
  return SHOW_OPEN;
}

// Brings the soundtrack up to sound frame target: rendered offline (each block to the sound
// hook), or skipped ahead without sound on a live output. 0 when the hook asked to stop.
static int sound_to(int64_t target) {
  static int16_t pcm[2 * RENDER_CHUNK];
  while (snd_rendered_frames() < target) {
    const int64_t left = target - snd_rendered_frames();
    if (!show.offline) {
      if (snd_skip(left > SKIP_CHUNK ? SKIP_CHUNK : (int)left) <= 0) return 1;
      continue;
    }
    const int got = snd_render(pcm, left < RENDER_CHUNK ? (int)left : RENDER_CHUNK);
    if (got <= 0) return 1;
    if (show.sound_hook && !show.sound_hook(show.sound_user, pcm, got)) return 0;
  }
  return 1;
}

// The sound frame a frame at t waits for: the one at t itself, included.
static int64_t sound_frame_at(int32_t t) { return (int64_t)t * SOUND_RATE / 1000 + 1; }

int show_step(int32_t t) {
  if (!show.open) return 0;
  if (show.offline && !sound_to(sound_frame_at(t))) return 0;
  demo_time = t;
  scene_frame(t);
  return 1;
}

int show_play(int fps, long max_frames, ShowFrameHook hook, void *user, ShowPlayResult *result) {
  ShowPlayResult local = {0, 0, 0, 0};
  ShowPlayResult *r = result ? result : &local;
  *r = local;
  if (!show.open || fps < 1 || fps > 1000) return -1;
  const long limit = max_frames > 0 ? max_frames : (long)SHOW_MAX_SHOW_S * fps;
  for (long k = 0; k < limit; ++k) {
    const int32_t t = (int32_t)((int64_t)k * 1000 / fps);
    if (!sound_to(sound_frame_at(t)) || !show_step(t)) {
      r->stopped = 1;
      break;
    }
    r->frames = k + 1;
    r->last_ms = t;
    const int go_on = hook ? hook(user, k, t) : 1;
    if (quit_requested) {
      r->closed = 1;
      break;
    }
    if (!go_on) {
      r->stopped = 1;
      break;
    }
  }
  return 0;
}

void show_close(void) {
  if (!show.open) return;
  show.open = 0;
  assets_free();
  music_stop();
  if (show.unheard) snd_render_unheard(0);
  tm_close();
}

// ---- Frame lists ------------------------------------------------------------------------------

static uint64_t fnv_bytes(uint64_t h, const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

uint64_t show_grid_hash(const CellGrid *grid) {
  uint64_t h = 0xCBF29CE484222325ull;
  const unsigned char size[4] = {(unsigned char)grid->columns, (unsigned char)(grid->columns >> 8),
                                 (unsigned char)grid->rows, (unsigned char)(grid->rows >> 8)};
  h = fnv_bytes(h, size, 4);
  const size_t cells = (size_t)grid->columns * (size_t)grid->rows;
  if (cells == 0) return h;
  h = fnv_bytes(h, grid->characters, cells);
  return fnv_bytes(h, grid->attributes, cells);
}

void show_hash_line(long frame, int32_t t_ms, uint64_t hash, char *out) {
  snprintf(out, 64, "%ld %ld %08lx%08lx\n", frame, (long)t_ms, (unsigned long)(hash >> 32),
           (unsigned long)(hash & 0xFFFFFFFFu));
}

void show_state_line(long frame, int32_t t_ms, uint64_t hash, char *out) {
  snprintf(out, 96, "%ld %ld %d %lu %08lx%08lx\n", frame, (long)t_ms,
           (int)scene_state()->scene_type, (unsigned long)tm_rand_state(),
           (unsigned long)(hash >> 32), (unsigned long)(hash & 0xFFFFFFFFu));
}
