// snd_device_silent.cpp -- the silent device: renders the playing module in real time, unheard
#include "sound/snd_local.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

// Blocks this small keep the reports within a millisecond and a half of the clock.
static const int SILENT_BLOCK = 64;
// Rendered this far ahead of the clock, as a card holds a buffer: a row is often known only
// after it has begun (a row entered again without a change of position shows itself by its
// length alone), and its report still comes when the clock reaches its start.
static const int SILENT_AHEAD_MS = 20;

static pthread_t silent_thread;
static std::atomic<bool> silent_running;
static std::atomic<bool> silent_resync;
static int silent_rate;

void snd_silent_resync(void) { silent_resync.store(true); }

static void *silent_main(void *arg) {
  (void)arg;
  int rate = silent_rate;
  typedef std::chrono::steady_clock Clock;
  static int16_t block[2 * SILENT_BLOCK];
  const int64_t ahead = (int64_t)rate * SILENT_AHEAD_MS / 1000;
  Clock::time_point t0 = Clock::now();
  int64_t rendered = 0;  // frames since t0; the clock has reached `heard` of them
  while (silent_running.load(std::memory_order_acquire)) {
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    int64_t heard = (int64_t)(seconds * rate);
    // A gap of more than a quarter second means the process was stopped (Ctrl-Z) or starved:
    // playback resumes where it was instead of racing through the gap.
    if (heard + ahead - rendered > rate / 4) {
      int64_t gap = heard + ahead - rendered;
      t0 += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>((double)gap / rate));
      heard -= gap;
    }
    while (rendered < heard + ahead) {
      // A song that starts now starts on the clock's now, not on a clock that may have
      // fallen behind: the song's first frame is heard at once.
      if (silent_resync.exchange(false)) {
        t0 = Clock::now();
        rendered = heard = 0;
      }
      // What was rendered and not yet reached by the clock is what a card would hold.
      snd_mix(block, SILENT_BLOCK, (int)(rendered - heard));
      rendered += SILENT_BLOCK;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

int snd_silent_open(int rate) {
  if (silent_running.load()) return 1;
  silent_rate = rate;
  silent_running.store(true, std::memory_order_release);
  if (pthread_create(&silent_thread, nullptr, silent_main, nullptr) != 0) {
    silent_running.store(false);
    return 0;
  }
  return 1;
}

void snd_silent_close(void) {
  if (!silent_running.load()) return;
  silent_running.store(false, std::memory_order_release);
  pthread_join(silent_thread, nullptr);
}
