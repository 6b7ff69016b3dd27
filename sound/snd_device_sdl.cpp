// snd_device_sdl.cpp -- the sound card through SDL2, with the libraries' messages kept quiet,
// and a watch that gives the card up when it is removed or stops pulling
#include "sound/snd.h"
#include "sound/snd_local.h"

#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

static SDL_AudioDeviceID sdl_device;
static int sdl_latency;

// The watch looks this often at the card.
static const int WATCH_STEP_MS = 50;

static std::atomic<unsigned> sdl_pulls;  // pulls so far
static std::atomic<bool> sdl_closed;     // the device is closed: pulls touch nothing
static std::atomic<bool> sdl_watching;
static std::atomic<bool> sdl_stuck;  // given up with its thread perhaps stuck in the driver
static pthread_t sdl_watch_thread;
static bool sdl_watch_started;

static void sdl_pull(void *user, Uint8 *stream, int len) {
  (void)user;
  sdl_pulls.fetch_add(1);
  // A pull that never returns, as from a driver that hangs.
  while (snd_test_fault() == SND_FAULT_STALL && !sdl_closed.load()) {
    struct timespec ts = {0, 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  if (sdl_closed.load()) {
    memset(stream, 0, (size_t)len);
    return;
  }
  snd_mix_card((int16_t *)stream, len / 4, sdl_latency);
}

static uint64_t watch_now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Gives the card up when SDL reports it gone (a device that was unplugged or whose server
// went away stops "playing") or when its pulls have stopped for SND_CARD_STALL_MS: the
// layer then goes on on the silent device. Time in which the watch itself did not run (the
// process stopped by Ctrl-Z, or starved) counts as one step only, so a stop is no stall.
static void *sdl_watch(void *arg) {
  (void)arg;
  unsigned seen = sdl_pulls.load();
  uint64_t last = watch_now_ms();
  int quiet_ms = 0;
  while (sdl_watching.load()) {
    struct timespec ts = {0, WATCH_STEP_MS * 1000 * 1000};
    nanosleep(&ts, nullptr);
    uint64_t now = watch_now_ms();
    uint64_t step = now - last;
    last = now;
    if (step > 2 * WATCH_STEP_MS) step = WATCH_STEP_MS;
    unsigned pulls = sdl_pulls.load();
    if (pulls != seen) {
      seen = pulls;
      quiet_ms = 0;
    } else {
      quiet_ms += (int)step;
    }
    bool removed = snd_test_fault() == SND_FAULT_REMOVED ||
                   SDL_GetAudioDeviceStatus(sdl_device) != SDL_AUDIO_PLAYING;
    if (removed || quiet_ms >= SND_CARD_STALL_MS) {
      if (!removed) sdl_stuck.store(true);
      snd_device_lost();
      break;
    }
  }
  return nullptr;
}

static void sdl_log_quiet(void *user, int category, SDL_LogPriority priority, const char *message) {
  (void)user;
  (void)category;
  (void)priority;
  (void)message;
}

static void alsa_quiet(const char *file, int line, const char *function, int err, const char *fmt,
                       ...) {
  (void)file;
  (void)line;
  (void)function;
  (void)err;
  (void)fmt;
}

// ALSA reports to standard error from inside the audio thread (underruns, missing cards). SDL
// loads libasound at run time; installing a silent error handler in the same library keeps
// those reports off the terminal without linking ALSA ourselves.
static void alsa_silence(void) {
  void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return;
  typedef void (*Handler)(const char *, int, const char *, int, const char *, ...);
  typedef int (*SetHandler)(Handler);
  SetHandler set = (SetHandler)dlsym(lib, "snd_lib_error_set_handler");
  if (set) set(alsa_quiet);
  // The library stays loaded: the handler must outlive every use of ALSA.
}

int snd_device_open(int rate) {
  alsa_silence();
  SDL_LogSetOutputFunction(sdl_log_quiet, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  // Sound servers and drivers may still write to standard error while the device is being
  // found; nothing of that belongs on the terminal.
  fflush(stderr);
  int saved = dup(2);
  int quiet = open("/dev/null", O_WRONLY);
  if (saved >= 0 && quiet >= 0) dup2(quiet, 2);

  int ok = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    const char *driver = SDL_GetCurrentAudioDriver();
    // "dummy" and "disk" play nothing in real time to anyone: the silent device does that
    // job better.
    if (driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "disk") != 0) {
      SDL_AudioSpec want, have;
      memset(&want, 0, sizeof want);
      want.freq = rate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = SND_DEVICE_FRAMES;
      want.callback = sdl_pull;
      sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (sdl_device != 0) {
        sdl_latency = have.samples;
        sdl_closed.store(false);
        SDL_PauseAudioDevice(sdl_device, 0);
        sdl_watching.store(true);
        sdl_watch_started = pthread_create(&sdl_watch_thread, nullptr, sdl_watch, nullptr) == 0;
        ok = 1;
      }
    }
    if (!ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  fflush(stderr);
  if (saved >= 0 && quiet >= 0) dup2(saved, 2);
  if (saved >= 0) close(saved);
  if (quiet >= 0) close(quiet);
  return ok;
}

void snd_device_close(void) {
  if (sdl_device == 0) return;
  sdl_watching.store(false);
  if (sdl_watch_started) pthread_join(sdl_watch_thread, nullptr);
  sdl_watch_started = false;
  sdl_closed.store(true);
  // Closing waits for the device's thread to leave its pull; a card given up because its
  // pulls stopped may never come back from the driver, so it is left to the process's end.
  if (sdl_stuck.load()) {
    sdl_device = 0;
    return;
  }
  SDL_CloseAudioDevice(sdl_device);
  sdl_device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
