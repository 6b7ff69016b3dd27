// snd_device_winmm.cpp -- the sound card on Windows through winmm's waveOut, double-buffered
//
// Two blocks of WINMM_BLOCK_FRAMES take turns: while the card plays one, a thread of ours
// refills the other from snd_mix and queues it again. The card signals an event whenever it
// is done with a block. When a block is refilled the other one is queued in front of it, so the
// ear is one block behind what is rendered; that is the latency given to snd_mix, which holds
// each row's reports back until the row is heard.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <string.h>

#include <atomic>

#include "sound/snd.h"
#include "sound/snd_local.h"

// 46 ms at 44.1 kHz: long enough that a busy machine does not starve the card between two
// refills, short enough that a report is within 23 ms of its sound.
enum { WINMM_BLOCK_FRAMES = 2 * SND_DEVICE_FRAMES, WINMM_BLOCKS = 2 };

static HWAVEOUT wave_out;
static HANDLE block_done;  // signalled by the card after each block, and to stop the thread
static HANDLE feeder;
static std::atomic<bool> feeding;
static WAVEHDR headers[WINMM_BLOCKS];
static int16_t blocks[WINMM_BLOCKS][2 * WINMM_BLOCK_FRAMES];

static void refill(int i) {
  snd_mix(blocks[i], WINMM_BLOCK_FRAMES, WINMM_BLOCK_FRAMES * (WINMM_BLOCKS - 1));
  headers[i].dwFlags &= ~WHDR_DONE;
  waveOutWrite(wave_out, &headers[i], sizeof(WAVEHDR));
}

static DWORD WINAPI feeder_main(void *arg) {
  (void)arg;
  while (feeding.load(std::memory_order_acquire)) {
    WaitForSingleObject(block_done, INFINITE);
    if (!feeding.load(std::memory_order_acquire)) break;
    // Blocks finish in the order they were queued; refill every one that is done.
    for (int i = 0; i < WINMM_BLOCKS; ++i)
      if (headers[i].dwFlags & WHDR_DONE) refill(i);
  }
  return 0;
}

static void close_card(void) {
  waveOutReset(wave_out);  // hands every queued block back
  for (int i = 0; i < WINMM_BLOCKS; ++i)
    if (headers[i].dwFlags & WHDR_PREPARED)
      waveOutUnprepareHeader(wave_out, &headers[i], sizeof(WAVEHDR));
  waveOutClose(wave_out);
  wave_out = nullptr;
}

int snd_device_open(int rate) {
  if (wave_out) return 0;
  // Sleeps of 1 ms: the silent device that stands in for a missing card renders in small steps
  // between them, and with the default 15.6 ms timer its reports would come in bursts. Windows
  // ends the request with the process.
  timeBeginPeriod(1);
  block_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!block_done) return 0;

  WAVEFORMATEX format;
  memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = (DWORD)rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = (WORD)(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  // No card (or none that takes this format): the layer plays on the silent device instead.
  if (waveOutOpen(&wave_out, WAVE_MAPPER, &format, (DWORD_PTR)block_done, 0, CALLBACK_EVENT) !=
      MMSYSERR_NOERROR) {
    wave_out = nullptr;
    CloseHandle(block_done);
    block_done = nullptr;
    return 0;
  }

  int prepared = 1;
  for (int i = 0; i < WINMM_BLOCKS; ++i) {
    memset(&headers[i], 0, sizeof(WAVEHDR));
    memset(blocks[i], 0, sizeof blocks[i]);
    headers[i].lpData = (LPSTR)blocks[i];
    headers[i].dwBufferLength = sizeof blocks[i];
    if (waveOutPrepareHeader(wave_out, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
      prepared = 0;
  }
  // Silent blocks start the card; from the first one played on, the thread refills them. They
  // are queued before the thread starts, so no block is ever touched by both at once.
  if (prepared)
    for (int i = 0; i < WINMM_BLOCKS; ++i) waveOutWrite(wave_out, &headers[i], sizeof(WAVEHDR));
  feeding.store(true, std::memory_order_release);
  if (prepared) feeder = CreateThread(nullptr, 0, feeder_main, nullptr, 0, nullptr);
  if (!feeder) {
    feeding.store(false);
    close_card();
    CloseHandle(block_done);
    block_done = nullptr;
    return 0;
  }
  return 1;
}

void snd_device_close(void) {
  if (!wave_out) return;
  feeding.store(false, std::memory_order_release);
  SetEvent(block_done);
  WaitForSingleObject(feeder, INFINITE);  // the thread has left snd_mix
  CloseHandle(feeder);
  feeder = nullptr;
  close_card();
  CloseHandle(block_done);
  block_done = nullptr;
}
