// snd_device_silent.cpp -- the silent device: renders the playing module in real time, unheard
#include "sound/snd_local.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

// Blocks this small keep the reports within a millisecond and a half of the clock.
static const int SILENT_BLOCK = 64;

static pthread_t silent_thread;
static std::atomic<bool> silent_running;
static int silent_rate;

static void *silent_main(void *arg) {
    (void)arg;
    int rate = silent_rate;
    typedef std::chrono::steady_clock Clock;
    static int16_t block[2 * SILENT_BLOCK];
    Clock::time_point t0 = Clock::now();
    int64_t rendered = 0;
    while (silent_running.load(std::memory_order_acquire)) {
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        int64_t due = (int64_t)(seconds * rate);
        // A gap of more than a quarter second means the process was stopped (Ctrl-Z) or starved:
        // playback resumes where it was instead of racing through the gap.
        if (due - rendered > rate / 4) {
            t0 += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((double)(due - rendered) / rate));
            due = rendered;
        }
        while (rendered < due) {
            snd_mix(block, SILENT_BLOCK, 0);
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
