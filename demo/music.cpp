// music.cpp -- soundtrack start and stop, the Zxx callback and the sync queue
#include "demo/music.h"

// Plays one module at a time and hands its Zxx commands to the frame loop through a ring of ten
// slots. on_zxx fills the ring while the song plays and sync_pop empties it. Starting or stopping
// a song leaves queued events in place, so demo_restart drains them itself.
SyncQueue sync_queue;
int music_ready;
SndSong *music_song;

int sync_push(SyncEvent ev) {
  if (sync_queue.count.load(std::memory_order_acquire) >= SYNC_QUEUE_SIZE) return 0;
  sync_queue.slots[sync_queue.write_index] = ev;
  sync_queue.write_index = (sync_queue.write_index + 1) % SYNC_QUEUE_SIZE;
  sync_queue.count.fetch_add(1, std::memory_order_release);
  return 1;
}

bool sync_pop(SyncEvent *out) {
  if (sync_queue.count.load(std::memory_order_acquire) == 0) return false;
  *out = sync_queue.slots[sync_queue.read_index];
  sync_queue.read_index = (sync_queue.read_index + 1) % SYNC_QUEUE_SIZE;
  sync_queue.popped++;
  sync_queue.count.fetch_sub(1, std::memory_order_release);
  return true;
}

// Both run on the consumer's thread, so popped and read_index are its own; count (acquire)
// publishes the slots of every event it counts, and the producer cannot reuse them before the
// consumer pops.
uint32_t sync_queued_total(void) {
  return sync_queue.popped + (uint32_t)sync_queue.count.load(std::memory_order_acquire);
}

int sync_peek(uint32_t n, SyncEvent *out) {
  const uint32_t queued = (uint32_t)sync_queue.count.load(std::memory_order_acquire);
  const uint32_t ahead = n - sync_queue.popped;  // places after the oldest queued event
  if (ahead >= queued) return 0;
  *out = sync_queue.slots[(sync_queue.read_index + (int)ahead) % SYNC_QUEUE_SIZE];
  return 1;
}

void on_zxx(SndSong *song, uint8_t param) {
  SyncEvent ev;
  ev.param = param;
  ev.time = snd_time_ms(song);
  ev.order = snd_order(song);
  ev.pattern = snd_pattern(song);
  ev.row = snd_row(song);
  sync_push(ev);
}

void music_stop(void) {
  if (!music_song) return;
  snd_free(music_song);
  music_song = nullptr;
}

int music_start(const char *path) {
  if (!music_ready) {
    if (!snd_init(44100)) return 0;
    music_ready = 1;
  }
  if (music_song) {
    snd_free(music_song);
    music_song = nullptr;
  }
  music_song = snd_load(path);
  if (!music_song) return 0;
  int installed = snd_set_zxx_callback(music_song, on_zxx);
  int playing = snd_play(music_song);
  if (installed && playing) return 1;
  music_stop();
  return 0;
}
