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
// Pumps come at the audio thread's pace, a block of 128 frames (2.9 ms) at a time or in bursts
// of them, and so would deliver a row up to a burst late. The sink therefore times a pump of its
// own to the next row with Zxx commands (snd_webaudio_next_event): a timer a few milliseconds
// ahead of it, as the page's timers come late by that much, which then waits on the audio clock
// until the row is a quarter of a millisecond ahead of the ear and delivers it. A picture is
// not begun when such a row is due before it would be drawn (the sink keeps what pictures have
// taken): the row is waited for and delivered first. So the waits are a few milliseconds, a few
// times a second.
//
// Until the page has a sink running (browsers start sound only after a gesture) no pump comes
// and the song waits at its position: the show clock, taken from the song, waits with it.
#include "sound/snd.h"
#include "sound/snd_local.h"

#include <emscripten.h>

// Small blocks keep each block's reports within a third of a millisecond of the sound: every
// call delivers the rows that start before the heard position plus half a block.
enum { PUMP_BLOCK = 32, PUMP_MAX = 8192 };

// What the sink keeps queued beyond what it has played: enough to ride over a slow frame or a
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
// PUMP_MAX, whole blocks) more are wanted; rows that start less than early_frames after the
// heard position are delivered too (a pump timed to a row that came a little early). Returns
// the frames written into the pump buffer.
extern "C" EMSCRIPTEN_KEEPALIVE int snd_webaudio_pump(int latency_frames, int frames,
                                                      int early_frames) {
  if (latency_frames < 0) latency_frames = 0;
  if (frames < 0) frames = 0;
  if (frames > PUMP_MAX) frames = PUMP_MAX;
  frames -= frames % PUMP_BLOCK;
  if (early_frames > 0) snd_mix_card(nullptr, 0, latency_frames - early_frames);
  // The rows heard by now, to the frame; the song's heard position set right again.
  snd_mix_card(nullptr, 0, latency_frames);
  for (int done = 0; done < frames; done += PUMP_BLOCK)
    snd_mix_card(pump_pcm + 2 * done, PUMP_BLOCK, latency_frames + done);
  return frames;
}

// Frames from the heard position (latency_frames behind what was mixed) to the start of the
// next row with Zxx commands still to be delivered; -1 when none is waiting. The sink times a
// pump to it.
extern "C" EMSCRIPTEN_KEEPALIVE double snd_webaudio_next_event(int latency_frames) {
  const int64_t next = snd_next_event_frame();
  if (next < 0) return -1;
  const int64_t heard = snd_rendered_frames() - latency_frames;
  return next > heard ? (double)(next - heard) : 0.0;
}

int snd_device_open(int rate) {
  if (!snd_webaudio_attach(rate, SINK_AHEAD_FRAMES, pump_pcm, PUMP_MAX)) return 0;
  return 1;
}

void snd_device_close(void) { snd_webaudio_detach(); }
