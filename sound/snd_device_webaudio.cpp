// snd_device_webaudio.cpp -- the sound card of a browser: Web Audio, fed from the page's thread
//
// A browser page has no thread of ours to pull sound from, so the pull runs on the page's own
// thread, in small pumps: the page's sink (snd_webaudio.js) calls snd_webaudio_pump whenever
// its AudioWorklet has played a block and before every picture, with what the listener has not
// heard yet of all that was handed over. Each pump first delivers the rows heard by now, then
// tops the sink up in blocks of PUMP_BLOCK frames. The sink is either the AudioWorklet (its
// played position read on the audio clock, output latency included) or, where the page has no
// Web Audio, a clock that plays nothing but keeps the song moving in real time.
//
// Until the page has a sink running (browsers start sound only after a gesture) no pump comes
// and the song waits at its position: the show clock, taken from the song, waits with it.
#include "sound/snd_local.h"

#include <emscripten.h>

// Small blocks keep each block's reports within a third of a millisecond of the sound: every
// call delivers the rows that start before the heard position plus half a block.
enum { PUMP_BLOCK = 32, PUMP_MAX = 8192 };

// What the sink is kept filled with ahead of the ear: enough to ride over a slow frame or a
// busy page (two display frames and a half), short enough to answer the start button at once.
enum { SINK_AHEAD_FRAMES = 2048 };

static int16_t pump_pcm[2 * PUMP_MAX];

// clang-format off
EM_JS(int, snd_webaudio_attach, (int rate, int ahead, const int16_t *pcm, int max_frames), {
  if (!Module['qmAudio']) return 0;
  return Module['qmAudio'].attach(rate, ahead, pcm, max_frames);
});

EM_JS(void, snd_webaudio_detach, (void), {
  if (Module['qmAudio']) Module['qmAudio'].detach();
});
// clang-format on

// One pump: latency_frames of what was handed over are still to be heard; frames (0 ..
// PUMP_MAX, whole blocks) more are wanted. Returns the frames written into the pump buffer.
extern "C" EMSCRIPTEN_KEEPALIVE int snd_webaudio_pump(int latency_frames, int frames) {
  if (latency_frames < 0) latency_frames = 0;
  if (frames < 0) frames = 0;
  if (frames > PUMP_MAX) frames = PUMP_MAX;
  frames -= frames % PUMP_BLOCK;
  // The rows heard by now, to the frame.
  snd_mix(nullptr, 0, latency_frames);
  for (int done = 0; done < frames; done += PUMP_BLOCK)
    snd_mix(pump_pcm + 2 * done, PUMP_BLOCK, latency_frames + done);
  return frames;
}

int snd_device_open(int rate, int *buffer_frames) {
  if (!snd_webaudio_attach(rate, SINK_AHEAD_FRAMES, pump_pcm, PUMP_MAX)) return 0;
  *buffer_frames = SINK_AHEAD_FRAMES;
  return 1;
}

void snd_device_close(void) { snd_webaudio_detach(); }
