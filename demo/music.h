// music.h -- the soundtrack: starting and stopping the module, and the queue of sync events that
// carries its Zxx commands from the sound thread to the frame loop.
//
// Link the library `sound`. The program calls music_start(path) once after loading, sync_pop
// every frame until it returns false, and music_stop at the end.
#pragma once

#include <atomic>
#include <stdint.h>

#include "sound/snd.h"

// One reported Zxx command.
struct SyncEvent {
  uint8_t param;    // xx
  int32_t time;     // song time in ms of the row that holds the command
  int32_t order;    // its position in the order list
  int32_t pattern;  // its pattern
  int32_t row;      // its row in that pattern
};

enum { SYNC_QUEUE_SIZE = 10 };

// A single-producer, single-consumer ring. count is the only field both sides change: the
// producer's increment (release) publishes the slot it wrote, the consumer reads count
// (acquire) before the slot; the consumer's decrement (release) hands the slot back to the
// producer's test (acquire).
struct SyncQueue {
  SyncEvent slots[SYNC_QUEUE_SIZE];
  int read_index;          // 0..9, changed by the consumer only
  int write_index;         // 0..9, changed by the producer only
  std::atomic<int> count;  // 0..10
  uint32_t popped;         // events popped since the start (wraps), changed by the consumer only
};

extern SyncQueue sync_queue;  // all zero at start; never emptied by music_start or music_stop

// 1 once the sound layer has been initialised (never cleared again); written by music_start.
extern int music_ready;
// The playing module, null when none; written by music_start and music_stop.
extern SndSong *music_song;

// Producer side: copies ev into the queue. Returns 1 queued, 0 when ten events are waiting
// (ev is then lost and the queue unchanged).
int sync_push(SyncEvent ev);

// Consumer side: copies the oldest event into *out and removes it; returns true. Returns false
// with *out and the queue untouched when the queue is empty.
bool sync_pop(SyncEvent *out);

// A read-only view for a watcher on the consumer's thread (the browser's log of when each event
// was heard); neither changes the queue. Events are numbered from 0 in the order they were
// queued (an event lost to a full queue gets no number); numbers wrap at 2^32.
// The number the next event queued will get: every event numbered below it has been queued.
uint32_t sync_queued_total(void);
// Copies event number n into *out and returns 1 while it is still queued; returns 0 with *out
// untouched once it has been popped, or before it has been queued.
int sync_peek(uint32_t n, SyncEvent *out);

// Initialises the sound layer (44100 Hz) unless music_ready, frees any module already playing,
// loads the XM module at path, installs on_zxx and starts playback.
// Returns 1 playing; 0 when the layer cannot be initialised, the file cannot be loaded, or the
// callback cannot be installed or playback cannot start (then nothing plays).
int music_start(const char *path);

// Stops and frees the playing module; no layer call when none is loaded. The layer stays
// initialised.
void music_stop(void);

// The Zxx callback: pushes {param, time, order, pattern, row} of song into the queue (lost when
// it is full). Runs on the sound thread (the caller's thread in offline mode).
void on_zxx(SndSong *song, uint8_t param);
