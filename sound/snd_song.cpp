// snd_song.cpp -- module loading, the row watch, the mixer that devices pull, offline rendering
#include "sound/snd.h"
#include "sound/snd_local.h"

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

#include <atomic>
#include <utility>
#include <math.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Rows are watched after every chunk of this many frames: the position that libopenmpt reports
// after a chunk is that of the chunk's last frame, so a row start is known to within a chunk
// (0.73 ms at 44.1 kHz).
static const int WATCH_FRAMES = 32;

// Far from where the row being rendered should end, no row can start: the frames up to
// WATCH_FRAMES before that end are rendered in chunks of up to this many, and only the end's
// neighbourhood in watched chunks. Each call into libopenmpt costs as much as mixing a few
// dozen frames, so this makes rendering cheaper without moving a row start.
static const int LONG_FRAMES = 512;

// Row starts waiting to be heard: one entry per row, plus one per Z command of that row.
static const int PENDING_SIZE = 2048;
static const int ROW_MARK = -1;

struct SndPending {
  int64_t frame;  // song frame of the row's start
  int param;      // 0..255 for a Z command, ROW_MARK for the row itself
  int order;
  int pattern;
  int row;
};

struct SndSong {
  openmpt_module_ext *ext;  // owns mod
  openmpt_module *mod;
  openmpt_module_ext_interface_interactive interactive;
  bool have_interactive;
  SndXmScan scan;
  SndZxxCallback callback;

  // The row watch: the row being rendered, where it started, how long it should last.
  bool have_row;
  int order, pattern, row;
  double row_start;
  double row_length;
  double tick_length;
  int64_t frames;  // rendered since snd_play

  // What is being heard.
  int64_t heard_frames;
  int heard_order, heard_pattern, heard_row;
};

static struct {
  // Read without the lock (snd_output, snd_play); changed by snd_init and, on the thread
  // that watches the card, by snd_device_lost.
  std::atomic<int> output{SND_OUTPUT_NONE};
  bool card_lost = false;  // the card was given up: its pulls render nothing
  int wanted = SND_OUTPUT_AUTO;
  int rate = 44100;
  bool unheard = false;  // snd_render_unheard: the offline samples are not wanted
  SndSong *playing = nullptr;
  SndPending pending[PENDING_SIZE];
  int pending_head = 0;  // oldest entry
  int pending_count = 0;
  int16_t scratch[2 * LONG_FRAMES];
} snd;

// Held by whoever renders or delivers (the device thread, or snd_render's caller) and by every
// call that looks at or changes the playing song from outside a callback. Callbacks run with it
// held, so once snd_free has taken it no callback of the freed song can run again.
static std::mutex snd_lock;

// The row that is reporting, set around each callback on the thread that runs it.
static thread_local SndSong *cb_song;
static thread_local const SndPending *cb_event;

static std::atomic<int> count_init, count_load, count_set_callback, count_play, count_free;
static std::atomic<int> test_fault;

static void pending_push(const SndPending &p) {
  // The ring holds many times what one device buffer can produce; should it ever fill, the
  // newest entry is dropped rather than an older one reordered.
  if (snd.pending_count >= PENDING_SIZE) return;
  snd.pending[(snd.pending_head + snd.pending_count) % PENDING_SIZE] = p;
  snd.pending_count++;
}

// Mutes every channel of s while the offline samples are unheard, unmutes them otherwise.
// A muted voice is advanced without being mixed; the pattern, its rows and their timing are
// played exactly as before.
static void apply_unheard(SndSong *s) {
  if (!s->have_interactive) return;
  const bool mute = snd.unheard && snd.output.load() == SND_OUTPUT_OFFLINE;
  const int channels = openmpt_module_get_num_channels(s->mod);
  for (int c = 0; c < channels; c++)
    s->interactive.set_channel_mute_status(s->ext, c, mute ? 1 : 0);
}

static void pending_clear(void) {
  snd.pending_head = 0;
  snd.pending_count = 0;
}

static void row_begin(SndSong *s, double start, int order, int pattern, int row) {
  s->have_row = true;
  s->order = order;
  s->pattern = pattern;
  s->row = row;
  s->row_start = start;
  // The speed and tempo read now are the row's own: its Fxx was applied on its first tick.
  int speed = openmpt_module_get_current_speed(s->mod);
  int tempo = openmpt_module_get_current_tempo(s->mod);
  int delay = snd_xm_delay(s->scan, pattern, row);
  // libopenmpt plays XM ticks of whole frames, the fraction dropped; a longer estimate would
  // creep ahead of the sound on every row entered again without a position change.
  s->tick_length = tempo > 0 ? floor(snd.rate * 2.5 / tempo) : 0.0;
  s->row_length = speed > 0 ? speed * (1.0 + delay) * s->tick_length : 0.0;

  int64_t frame = (int64_t)llround(start);
  pending_push(SndPending{frame, ROW_MARK, order, pattern, row});
  int first, count;
  snd_xm_row(s->scan, pattern, row, &first, &count);
  for (int i = 0; i < count; i++)
    pending_push(SndPending{frame, s->scan.z[first + i].param, order, pattern, row});
}

// Called after each chunk [chunk_start, chunk_start + n) has been rendered.
static void row_watch(SndSong *s, int64_t chunk_start, int n) {
  int order = openmpt_module_get_current_order(s->mod);
  int pattern = openmpt_module_get_current_pattern(s->mod);
  int row = openmpt_module_get_current_row(s->mod);
  int64_t chunk_end = chunk_start + n;
  if (!s->have_row) {
    row_begin(s, (double)chunk_start, order, pattern, row);
    return;
  }
  if (order != s->order || pattern != s->pattern || row != s->row) {
    // The new row began on one of this chunk's frames. Where the previous row's length says
    // it began is exact as long as it falls inside the chunk; otherwise take the middle.
    double predicted = s->row_start + s->row_length;
    double start = (predicted >= (double)chunk_start && predicted < (double)chunk_end)
                       ? predicted
                       : chunk_start + n / 2.0;
    row_begin(s, start, order, pattern, row);
    return;
  }
  // Same position well past the row's end (by half a tick): the row was entered again (the
  // song looping onto a one-row pattern, a jump onto itself), which the position alone does
  // not show. The margin keeps a row that runs a little longer than expected from reporting
  // twice.
  if (s->row_length > 0 &&
      (double)chunk_end > s->row_start + s->row_length + s->tick_length / 2 + 2 * WATCH_FRAMES)
    row_begin(s, s->row_start + s->row_length, order, pattern, row);
}

// Hands every pending entry that starts before `until` to the song's callback.
static void deliver(SndSong *s, int64_t until) {
  while (snd.pending_count > 0) {
    const SndPending &p = snd.pending[snd.pending_head];
    if (p.frame >= until) break;
    s->heard_order = p.order;
    s->heard_pattern = p.pattern;
    s->heard_row = p.row;
    if (p.param != ROW_MARK && s->callback) {
      cb_song = s;
      cb_event = &p;
      s->callback(s, (uint8_t)p.param);
      cb_song = nullptr;
      cb_event = nullptr;
    }
    snd.pending_head = (snd.pending_head + 1) % PENDING_SIZE;
    snd.pending_count--;
  }
}

// Renders frames of s into out (or discards them when out is null), watching the rows;
// with deliver_now the callbacks fire as each chunk is done.
static void render(SndSong *s, int16_t *out, int frames, bool deliver_now) {
  int done = 0;
  while (done < frames) {
    int n = WATCH_FRAMES;
    if (s->have_row && s->row_length > 0) {
      const double quiet = s->row_start + s->row_length - (double)s->frames - WATCH_FRAMES;
      if (quiet >= LONG_FRAMES)
        n = LONG_FRAMES;
      else if (quiet > WATCH_FRAMES)
        n = (int)quiet;
    }
    if (n > frames - done) n = frames - done;
    int16_t *dst = out ? out + 2 * done : snd.scratch;
    size_t got = openmpt_module_read_interleaved_stereo(s->mod, snd.rate, (size_t)n, dst);
    if ((int)got < n) memset(dst + 2 * got, 0, (size_t)(n - (int)got) * 2 * sizeof(int16_t));
    int64_t start = s->frames;
    s->frames += n;
    row_watch(s, start, n);
    if (deliver_now) deliver(s, s->frames);
    done += n;
  }
}

static void mix_locked(int16_t *out, int frames, int latency_frames) {
  SndSong *s = snd.playing;
  if (!s) {
    if (out) memset(out, 0, (size_t)frames * 2 * sizeof(int16_t));
    return;
  }
  if (latency_frames <= 0) {
    render(s, out, frames, true);
    s->heard_frames = s->frames;
    return;
  }
  // The device still holds latency_frames of what it was given: the ear is that far behind
  // the rendering, and it hears the next `frames` frames until the device asks again. Rows
  // that start in the first half of that span are reported now, the others at the next
  // call, so each report is within half a buffer of its sound.
  int64_t heard = s->frames - latency_frames;
  if (heard < 0) heard = 0;
  deliver(s, heard + frames / 2);
  s->heard_frames = heard;
  render(s, out, frames, false);
}

void snd_mix(int16_t *out, int frames, int latency_frames) {
  std::lock_guard<std::mutex> hold(snd_lock);
  mix_locked(out, frames, latency_frames);
}

void snd_mix_card(int16_t *out, int frames, int latency_frames) {
  std::lock_guard<std::mutex> hold(snd_lock);
  if (snd.card_lost) {
    if (out) memset(out, 0, (size_t)frames * 2 * sizeof(int16_t));
    return;
  }
  mix_locked(out, frames, latency_frames);
}

void snd_device_lost(void) {
  {
    std::lock_guard<std::mutex> hold(snd_lock);
    if (snd.card_lost || snd.output.load() != SND_OUTPUT_AUTO) return;
    snd.card_lost = true;
    // What the card rendered ahead of the ear is reported at once: the silent device
    // delivers rows as it renders them.
    snd.output.store(SND_OUTPUT_SILENT);
  }
  snd_signals_block();
  snd_silent_open(snd.rate);
  snd_signals_restore();
}

void snd_test_set_fault(int fault) { test_fault.store(fault); }

int snd_test_fault(void) { return test_fault.load(); }

int64_t snd_next_event_frame(void) {
  std::lock_guard<std::mutex> hold(snd_lock);
  if (!snd.playing) return -1;
  for (int i = 0; i < snd.pending_count; i++) {
    const SndPending &p = snd.pending[(snd.pending_head + i) % PENDING_SIZE];
    if (p.param != ROW_MARK) return p.frame;
  }
  return -1;
}

void snd_select_output(int output) {
  std::lock_guard<std::mutex> hold(snd_lock);
  if (snd.output != SND_OUTPUT_NONE) return;
  if (output == SND_OUTPUT_AUTO || output == SND_OUTPUT_SILENT || output == SND_OUTPUT_OFFLINE)
    snd.wanted = output;
}

static void snd_close_at_exit(void) {
  snd_device_close();
  snd_silent_close();
}

int snd_init(int rate) {
  count_init++;
  if (snd.output != SND_OUTPUT_NONE) return 1;
  if (rate < 8000 || rate > 192000) return 0;
  snd.rate = rate;
  int wanted = snd.wanted;
  const char *env = getenv("QM_SOUND");
  if (wanted == SND_OUTPUT_AUTO && env && strcmp(env, "silent") == 0) wanted = SND_OUTPUT_SILENT;

  if (wanted == SND_OUTPUT_OFFLINE) {
    snd.output = SND_OUTPUT_OFFLINE;
    return 1;
  }
  // The threads started from here (the card's, the libraries' below it, the silent one)
  // take none of the process's quit, stop and resize signals.
  snd_signals_block();
  if (wanted == SND_OUTPUT_AUTO) {
    // Set before the card starts: the card may be given up (snd_device_lost) from the
    // moment it plays.
    snd.output = SND_OUTPUT_AUTO;
    if (snd_device_open(rate)) {
      snd_signals_restore();
      atexit(snd_close_at_exit);
      return 1;
    }
  }
  snd.output = SND_OUTPUT_SILENT;  // before the thread's first pull
  const int silent = snd_silent_open(rate);
  snd_signals_restore();
  if (!silent) {
    snd.output = SND_OUTPUT_NONE;
    return 0;
  }
  atexit(snd_close_at_exit);
  return 1;
}

int snd_output(void) { return snd.output; }

SndSong *snd_load_memory(const void *data, size_t size) {
  count_load++;
  SndXmScan scan;
  uint8_t *blanked = nullptr;
  if (!snd_xm_scan((const uint8_t *)data, size, &scan, &blanked)) return nullptr;
  openmpt_module_ext *ext = openmpt_module_ext_create_from_memory(
      blanked, size, openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr, nullptr,
      nullptr, nullptr);
  delete[] blanked;
  openmpt_module *mod = ext ? openmpt_module_ext_get_module(ext) : nullptr;
  if (!mod) {
    if (ext) openmpt_module_ext_destroy(ext);
    return nullptr;
  }
  openmpt_module_set_log_func(mod, openmpt_log_func_silent, nullptr);
  openmpt_module_set_repeat_count(mod, -1);  // loop to the restart position, for ever
  // No dither: the same module always renders to the same samples (offline captures repeat).
  openmpt_module_ctl_set_integer(mod, "dither", 0);

  SndSong *s = new SndSong();
  s->ext = ext;
  s->mod = mod;
  memset(&s->interactive, 0, sizeof s->interactive);
  s->have_interactive =
      openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &s->interactive,
                                       sizeof s->interactive) != 0 &&
      s->interactive.set_channel_mute_status != nullptr;
  s->scan = std::move(scan);
  s->callback = nullptr;
  s->have_row = false;
  s->order = s->pattern = s->row = -1;
  s->row_start = s->row_length = s->tick_length = 0.0;
  s->frames = 0;
  s->heard_frames = 0;
  s->heard_order = s->heard_pattern = s->heard_row = -1;
  return s;
}

// Files larger than this are not modules the show would play.
static const long SND_MAX_FILE = 256L << 20;

SndSong *snd_load(const char *path) {
  if (!path) {
    count_load++;
    return nullptr;
  }
  FILE *f = fopen(path, "rb");
  if (!f) {
    count_load++;
    return nullptr;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || size > SND_MAX_FILE || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    count_load++;
    return nullptr;
  }
  uint8_t *bytes = new uint8_t[size > 0 ? size : 1];
  bool ok = fread(bytes, 1, (size_t)size, f) == (size_t)size;
  fclose(f);
  SndSong *s = nullptr;
  if (ok)
    s = snd_load_memory(bytes, (size_t)size);
  else
    count_load++;
  delete[] bytes;
  return s;
}

int snd_set_zxx_callback(SndSong *song, SndZxxCallback callback) {
  count_set_callback++;
  if (!song) return 0;
  std::lock_guard<std::mutex> hold(snd_lock);
  song->callback = callback;
  return 1;
}

int snd_play(SndSong *song) {
  count_play++;
  if (!song || snd.output == SND_OUTPUT_NONE) return 0;
  std::lock_guard<std::mutex> hold(snd_lock);
  openmpt_module_set_position_order_row(song->mod, 0, 0);
  apply_unheard(song);
  song->have_row = false;
  song->order = song->pattern = song->row = -1;
  song->frames = 0;
  song->heard_frames = 0;
  song->heard_order = song->heard_pattern = song->heard_row = -1;
  pending_clear();
  snd.playing = song;
  if (snd.output.load() == SND_OUTPUT_SILENT) snd_silent_resync();
  return 1;
}

void snd_free(SndSong *song) {
  count_free++;
  if (!song) return;
  {
    std::lock_guard<std::mutex> hold(snd_lock);
    if (snd.playing == song) {
      snd.playing = nullptr;
      pending_clear();
    }
  }
  openmpt_module_ext_destroy(song->ext);
  delete song;
}

int snd_time_ms(SndSong *song) {
  if (song && cb_song == song) return (int)(cb_event->frame * 1000 / snd.rate);
  std::lock_guard<std::mutex> hold(snd_lock);
  if (!song || snd.playing != song) return 0;
  return (int)(song->heard_frames * 1000 / snd.rate);
}

int snd_order(SndSong *song) {
  if (song && cb_song == song) return cb_event->order;
  std::lock_guard<std::mutex> hold(snd_lock);
  return (song && snd.playing == song) ? song->heard_order : -1;
}

int snd_pattern(SndSong *song) {
  if (song && cb_song == song) return cb_event->pattern;
  std::lock_guard<std::mutex> hold(snd_lock);
  return (song && snd.playing == song) ? song->heard_pattern : -1;
}

int snd_row(SndSong *song) {
  if (song && cb_song == song) return cb_event->row;
  std::lock_guard<std::mutex> hold(snd_lock);
  return (song && snd.playing == song) ? song->heard_row : -1;
}

int snd_render(int16_t *pcm, int frames) {
  if (!pcm || frames < 1) return 0;
  std::lock_guard<std::mutex> hold(snd_lock);
  if (snd.output != SND_OUTPUT_OFFLINE || !snd.playing) return 0;
  render(snd.playing, pcm, frames, true);
  snd.playing->heard_frames = snd.playing->frames;
  return frames;
}

int snd_skip(int frames) {
  if (frames < 1) return 0;
  std::lock_guard<std::mutex> hold(snd_lock);
  if (snd.output == SND_OUTPUT_NONE || !snd.playing) return 0;
  render(snd.playing, nullptr, frames, true);
  snd.playing->heard_frames = snd.playing->frames;
  return frames;
}

void snd_render_unheard(int unheard) {
  std::lock_guard<std::mutex> hold(snd_lock);
  snd.unheard = unheard != 0;
  if (snd.playing) apply_unheard(snd.playing);
}

int64_t snd_rendered_frames(void) {
  std::lock_guard<std::mutex> hold(snd_lock);
  return snd.playing ? snd.playing->frames : 0;
}

SndCallCounts snd_call_counts(void) {
  return SndCallCounts{count_init.load(), count_load.load(), count_set_callback.load(),
                       count_play.load(), count_free.load()};
}
