// web_main.cpp -- the show's entry in a browser: start-up, the frame loop on the display's
// animation frames with the show clock taken from the sound, a start part-way, and the probe
//
// The page runs the program with its arguments (none, "--at MS" or "--probe FPS") as soon as the
// data is loaded, and then, after the user's gesture has started a sound sink, calls web_play.
//   (none)     start-up, then wait for web_play; the show starts from its beginning.
//   --at MS    start-up, then the show stepped without sound at 25 frames per second, exactly as
//              the offline recorder steps it, up to the first frame at or after MS: that frame is
//              shown, and web_play goes on from there with sound.
//   --probe N  the whole show stepped at N frames per second with the soundtrack rendered
//              offline (show_play), twice over from a fresh start; for each pass, one line per
//              frame on standard output, "<frame> <t_ms> <scene> <rand_state> <hash>", the
//              lines of the native `frame_hashes N --state`, then a line per scene with the
//              time spent drawing it ("# scene S frames N ms M"). The first pass's lines begin
//              with "first ". The browser runs new WebAssembly code through its baseline
//              compiler and recompiles it with its optimizing one once it is hot, on threads
//              that share the processor with the show, so the second pass gives the program's
//              own speed and the first what the page's first moments cost.
#include <emscripten.h>
#include <emscripten/html5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo/demo.h"
#include "demo/music.h"
#include "demo/sys.h"
#include "fx/fx.h"
#include "sound/snd.h"
#include "textmode/textmode.h"

enum {
  STEP_FPS = 25,  // the recorder's frame rate, which a start part-way repeats
  RATE = 44100,   // the sound layer's rate (music_start)
  SCENES = 16
};

static struct {
  int ready;    // start-up done
  int running;  // frames are drawn on the animation loop
  int ended;
  long frame;          // frames drawn
  int32_t t;           // show time of the last frame drawn (ms)
  double t_read_at;    // the page's clock when that time was read (ms)
  int32_t start_ms;    // where the show was when the loop began
  uint32_t t0;         // the page's clock when the loop began, for a show without sound
  uint32_t sync_seen;  // the number of the next event in the sync queue to note
} web;

// clang-format off
EM_JS(void, web_pump_sound, (void), {
  if (Module['qmAudio']) Module['qmAudio'].beforeFrame();
});

EM_JS(void, web_frame_drawn, (void), {
  if (Module['qmAudio']) Module['qmAudio'].afterFrame();
});

EM_JS(void, web_notify_end, (void), {
  if (Module['onShowEnd']) Module['onShowEnd']();
});

EM_JS(void, web_log_sync, (int param, int time_ms, double heard_ms), {
  if (Module['syncLog']) Module['syncLog'].push([param, time_ms, heard_ms, performance.now()]);
});
// clang-format on

// The clock of a show that has its soundtrack is the song's heard position; without it, the
// page's clock from where the loop began.
static int32_t show_clock(void) {
  if (music_song) return snd_time_ms(music_song);
  return web.start_ms + (int32_t)(sys_ticks_ms() - web.t0);
}

// Start-up; a show that cannot start says why on the page's console and ends at once.
static int start_up(void) {
  const ShowConfig config = {SHOW_SOUND_LIVE, 0, 0, nullptr, nullptr};
  DataFault fault;
  if (show_open(DATA_DIR, &config, &fault) != SHOW_OPEN) {
    fprintf(stderr, "quartz-mirage: %s %s\n", fault.path, fault.why);
    return 0;
  }
  if (fault.why)
    fprintf(stderr, "quartz-mirage: %s %s; the show goes on without it\n", fault.path, fault.why);
  web.ready = 1;
  return 1;
}

static void tear_down(void) {
  show_close();
  web.running = 0;
  web.ended = 1;
  web_notify_end();
}

// The recorder's frames up to the first one at or after at_ms.
static int stop_at(void *user, long frame, int32_t t_ms) {
  web.t = t_ms;
  web.frame = frame + 1;
  return t_ms < *(const int32_t *)user;
}

struct Probe {
  const char *prefix;
  double last;
  double ms[SCENES];
  long frames[SCENES];
};

static int probe_frame(void *user, long frame, int32_t t_ms) {
  Probe *p = (Probe *)user;
  const int scene = scene_state()->scene_type & (SCENES - 1);
  p->ms[scene] += emscripten_get_now() - p->last;
  p->frames[scene]++;
  char line[96];
  show_state_line(frame, t_ms, show_grid_hash(tm_grid()), line);
  fputs(p->prefix, stdout);
  fputs(line, stdout);
  p->last = emscripten_get_now();
  return 1;
}

// The show as the frame check plays it: offline sound, every file loaded whole; twice.
static int probe(int fps) {
  const ShowConfig config = {SHOW_SOUND_OFFLINE, 0, 1, nullptr, nullptr};
  for (int pass = 0; pass < 2; ++pass) {
    DataFault fault;
    if (show_open(DATA_DIR, &config, &fault) != SHOW_OPEN) {
      fprintf(stderr, "quartz-mirage: %s %s\n", fault.path, fault.why);
      return 1;
    }
    Probe p = {};
    p.prefix = pass == 0 ? "first " : "";
    p.last = emscripten_get_now();
    show_play(fps, 0, probe_frame, &p, nullptr);
    show_close();
    for (int s = 0; s < SCENES; ++s)
      if (p.frames[s])
        printf("%s# scene %d frames %ld ms %.3f\n", p.prefix, s, p.frames[s], p.ms[s]);
  }
  fflush(stdout);
  return 0;
}

static EM_BOOL frame(double now, void *user) {
  (void)now;
  (void)user;
  if (!web.running) return EM_FALSE;
  web_pump_sound();
  const int32_t t = show_clock();
  web.t_read_at = emscripten_get_now();
  show_step(t);
  web_frame_drawn();  // the sound's pumps keep what a picture costs, to keep rows clear of it
  web.t = t;
  web.frame++;
  // Any key overwrites the flag, as on the console.
  if (sys_key_waiting()) quit_requested = (sys_key_read() == KEY_ESCAPE);
  if (quit_requested) {
    tear_down();
    return EM_FALSE;
  }
  return EM_TRUE;
}

// Starts the frame loop from where the show stands. The page calls it once a sound sink runs
// (or, without Web Audio, the clock sink). Returns 1, or 0 when the show is not ready or over.
extern "C" EMSCRIPTEN_KEEPALIVE int web_play(void) {
  if (!web.ready || web.ended) return 0;
  if (web.running) return 1;
  web.running = 1;
  web.start_ms = web.t;
  web.sync_seen = sync_queued_total();  // what a start part-way replayed is old
  web.t0 = sys_ticks_ms();
  emscripten_request_animation_frame_loop(frame, nullptr);
  return 1;
}

// Puts a show that has ended (or was stopped) back at its beginning, ready for web_play: the
// start-up again (show_open puts the generator, the director and the sync queue back as at
// first). Returns 1, or 0 while the show has not ended or when it cannot start again.
extern "C" EMSCRIPTEN_KEEPALIVE int web_replay(void) {
  if (!web.ended || web.running) return 0;
  quit_requested = 0;
  web.ready = 0;
  web.ended = 0;
  web.frame = 0;
  web.t = 0;
  web.t_read_at = 0;
  if (start_up()) return 1;
  web.ended = 1;
  return 0;
}

// The show's state for the page and its tests.
extern "C" EMSCRIPTEN_KEEPALIVE int web_show_time(void) { return web.t; }
extern "C" EMSCRIPTEN_KEEPALIVE double web_show_time_read_at(void) { return web.t_read_at; }
// The last frame as a line of `frame_hashes --state`: "<frame> <t_ms> <scene> <rand_state>
// <hash>"; frame counts the frames drawn, from 0.
extern "C" EMSCRIPTEN_KEEPALIVE const char *web_state_line(void) {
  static char line[96];
  show_state_line(web.frame - 1, web.t, show_grid_hash(tm_grid()), line);
  return line;
}
extern "C" EMSCRIPTEN_KEEPALIVE int web_ended(void) { return web.ended; }

// Notes the sync events that the last sound pump delivered, with the song position heard at
// that moment (latency_frames of what was mixed are still to be heard), into the page's
// Module.syncLog when it keeps one. Called by the page after every pump.
extern "C" EMSCRIPTEN_KEEPALIVE void web_note_sync(int latency_frames) {
  if (!web.running) return;
  const uint32_t queued = sync_queued_total();
  const double heard_ms = (double)(snd_rendered_frames() - latency_frames) * 1000.0 / RATE;
  for (; web.sync_seen != queued; web.sync_seen++) {
    SyncEvent ev;
    if (sync_peek(web.sync_seen, &ev)) web_log_sync(ev.param, ev.time, heard_ms);
  }
}

int main(int argc, char **argv) {
  int32_t at_ms = 0;
  int probe_fps = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      at_ms = atoi(argv[++i]);
      if (at_ms < 0) at_ms = 0;
    } else if (strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      probe_fps = atoi(argv[++i]);
      if (probe_fps < 1 || probe_fps > 1000) probe_fps = STEP_FPS;
    } else {
      fprintf(stderr, "quartz-mirage: unknown argument '%s'\n", argv[i]);
    }
  }
  if (probe_fps) {
    const int status = probe(probe_fps);
    web.ended = 1;
    web_notify_end();
    return status;
  }
  if (!start_up()) {
    web.ended = 1;
    web_notify_end();
    return 1;
  }
  if (at_ms > 0) show_play(STEP_FPS, 0, stop_at, &at_ms, nullptr);
  // The runtime stays alive for web_play and the animation frames.
  return 0;
}
