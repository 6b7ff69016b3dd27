// win_sound.cpp -- the soundtrack played in real time on Windows' own output
// Usage: win_sound REPORT [seconds]     (run where data/ is; 4 seconds by default)
//
// Opens the sound layer as the show does (the waveOut card, or the silent device when there is
// none), plays the soundtrack for a few seconds of wall-clock time and writes to REPORT which
// output played ("output card" or "output silent"), how far the song got ("song_ms") and how
// many Zxx reports arrived ("reports", "first_report_ms"). Exits 0 when the layer opened, the
// song time moved on by at least half the wall-clock time and the reports arrived in song
// order; 1 otherwise.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "demo/demo.h"
#include "sound/snd.h"

static std::atomic<int> reports;
static std::atomic<int> first_report_ms{-1};
static std::atomic<int> last_report_ms{-1};
static std::atomic<int> out_of_order;

static void on_report(SndSong *song, uint8_t param) {
  (void)param;
  const int t = snd_time_ms(song);
  if (t < last_report_ms.load()) out_of_order.store(1);
  last_report_ms.store(t);
  if (reports.fetch_add(1) == 0) first_report_ms.store(t);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: win_sound REPORT [seconds]\n");
    return 2;
  }
  const int seconds = argc > 2 ? atoi(argv[2]) : 4;
  FILE *report = fopen(argv[1], "wb");
  if (!report) return 1;

  const int opened = snd_init(44100);
  const int output = snd_output();
  SndSong *song = snd_load(SOUNDTRACK_PATH);
  int song_ms = -1;
  if (opened && song && snd_set_zxx_callback(song, on_report) && snd_play(song)) {
    Sleep((DWORD)seconds * 1000);
    song_ms = snd_time_ms(song);
  }
  snd_free(song);

  fprintf(report, "output %s\nloaded %d\nsong_ms %d\nreports %d\nfirst_report_ms %d\n",
          output == SND_OUTPUT_AUTO     ? "card"
          : output == SND_OUTPUT_SILENT ? "silent"
                                        : "none",
          song != nullptr, song_ms, reports.load(), first_report_ms.load());
  const int ok =
      opened && song && song_ms >= seconds * 500 && reports.load() > 0 && !out_of_order.load();
  fprintf(report, "result %s\n", ok ? "pass" : "FAIL");
  fclose(report);
  return ok ? 0 : 1;
}
