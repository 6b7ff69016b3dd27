// fuzz_sound_offline.cpp -- the whole offline sound path on any bytes as a module: loading
// from memory, the Zxx reports with their position queries, a short render, the release.
#include <stdlib.h>

#include <initializer_list>

#include "sound/snd.h"
#include "tests/fuzz/fuzz_local.h"

static int g_reports;

static void on_zxx(SndSong *song, uint8_t) {
  ++g_reports;
  FUZZ_CHECK(snd_time_ms(song) >= 0);
  FUZZ_CHECK(snd_order(song) >= 0 && snd_pattern(song) >= 0 && snd_row(song) >= 0);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  if (snd_init(44100) != 1 || snd_output() != SND_OUTPUT_OFFLINE) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SndSong *song = snd_load_memory(data, size);
  if (song == nullptr) return 0;
  FUZZ_CHECK(snd_set_zxx_callback(song, on_zxx) == 1);
  FUZZ_CHECK(snd_play(song) == 1);
  static int16_t pcm[2 * 4096];
  int64_t total = 0;
  // About three tenths of a second, in uneven pieces, as the recorder asks for it.
  for (int piece : {1, 4096, 777, 4096, 33, 4096}) {
    const int got = snd_render(pcm, piece);
    FUZZ_CHECK(got == piece);
    total += got;
    FUZZ_CHECK(snd_rendered_frames() == total);
  }
  snd_free(song);
  return 0;
}
