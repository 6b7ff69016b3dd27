// snd_device_sdl.cpp -- the sound card through SDL2, with the libraries' messages kept quiet
#include "sound/snd.h"
#include "sound/snd_local.h"

#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static SDL_AudioDeviceID sdl_device;
static int sdl_latency;

static void sdl_pull(void *user, Uint8 *stream, int len) {
    (void)user;
    snd_mix((int16_t *)stream, len / 4, sdl_latency);
}

static void sdl_log_quiet(void *user, int category, SDL_LogPriority priority, const char *message) {
    (void)user;
    (void)category;
    (void)priority;
    (void)message;
}

static void alsa_quiet(const char *file, int line, const char *function, int err, const char *fmt, ...) {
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

int snd_device_open(int rate, int *buffer_frames) {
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
                *buffer_frames = have.samples;
                SDL_PauseAudioDevice(sdl_device, 0);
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
    SDL_CloseAudioDevice(sdl_device);  // waits for the callback to return
    sdl_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
