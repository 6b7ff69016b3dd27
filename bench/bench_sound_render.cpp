// bench_sound_render.cpp -- CPU cost of the soundtrack: one second of a busy module per iteration
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <math.h>

#include <vector>

#include "sound/snd.h"
#include "tools/xm_write.h"

namespace {

const int RATE = 44100;

// 32 channels, a note on every channel on most rows, slides and vibrato, a Z command on every
// fourth row: far busier than the show's soundtrack.
std::vector<uint8_t> busy_module(void) {
  XmModule m;
  m.channels = 32;
  m.speed = 3;
  m.bpm = 150;
  m.orders = {0, 1};
  m.patterns.resize(2);
  XmInstrument ins;
  XmSample s;
  s.sixteen_bit = true;
  for (int i = 0; i < 4000; i++)
    s.pcm.push_back((int16_t)(12000 * sin(i * 0.031) + 6000 * sin(i * 0.17)));
  s.loop = 1;
  s.loop_start = 1000;
  s.loop_length = 3000;
  ins.samples.push_back(s);
  ins.volume_envelope.points = 3;
  ins.volume_envelope.x[1] = 8;
  ins.volume_envelope.x[2] = 40;
  ins.volume_envelope.y[0] = 64;
  ins.volume_envelope.y[1] = 48;
  ins.volume_envelope.y[2] = 20;
  ins.volume_envelope.on = true;
  ins.fadeout = 256;
  m.instruments.push_back(ins);
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < 64; r++)
      for (int c = 0; c < 32; c++) {
        XmCell &cell = xm_cell(m, m.patterns[p], r, c);
        if ((r + c) % 3 != 2) {
          cell.note = (uint8_t)(25 + (r * 7 + c * 5 + p * 3) % 48);
          cell.instrument = 1;
        }
        const int fx[4][2] = {
            {XM_FX_VIBRATO, 0x46}, {XM_FX_VOLSLIDE, 0x02}, {XM_FX_PORTA_UP, 0x04}, {0, 0}};
        cell.effect = (uint8_t)fx[c % 4][0];
        cell.param = (uint8_t)fx[c % 4][1];
        if (c == 31 && r % 4 == 0) {
          cell.effect = XM_FX_Z;
          cell.param = (uint8_t)r;
        }
      }
  std::vector<uint8_t> b;
  xm_write_memory(m, &b);
  return b;
}

int zxx_seen;
void on_z(SndSong *, uint8_t) { zxx_seen++; }

// The layer's offline path: rendering in 32-frame chunks plus the row watch and the callbacks,
// as the sound thread does it.
void BM_SoundOneSecondOfBusyModule(benchmark::State &state) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  snd_init(RATE);
  std::vector<uint8_t> bytes = busy_module();
  SndSong *song = snd_load_memory(bytes.data(), bytes.size());
  snd_set_zxx_callback(song, on_z);
  snd_play(song);
  std::vector<int16_t> pcm(2 * 1024);
  zxx_seen = 0;
  for (auto _ : state) {
    for (int done = 0; done < RATE; done += 1024)
      snd_render(pcm.data(), RATE - done < 1024 ? RATE - done : 1024);
    benchmark::DoNotOptimize(pcm.data());
  }
  state.counters["zxx_per_s"] = (double)zxx_seen / (double)state.iterations();
  state.SetLabel("one iteration = 1 s of music");
  snd_free(song);
}
BENCHMARK(BM_SoundOneSecondOfBusyModule)->Unit(benchmark::kMillisecond);

// The show's own soundtrack, when the build has made it (run from the build folder).
void BM_SoundOneSecondOfSoundtrack(benchmark::State &state) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  snd_init(RATE);
  SndSong *song = snd_load("data/quillfen_-_tundrafolk_v1.3k9d.xm");
  if (!song) {
    state.SkipWithError(
        "data/quillfen_-_tundrafolk_v1.3k9d.xm not found (run from the build folder)");
    return;
  }
  snd_play(song);
  std::vector<int16_t> pcm(2 * 1024);
  for (auto _ : state) {
    for (int done = 0; done < RATE; done += 1024)
      snd_render(pcm.data(), RATE - done < 1024 ? RATE - done : 1024);
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetLabel("one iteration = 1 s of music");
  snd_free(song);
}
BENCHMARK(BM_SoundOneSecondOfSoundtrack)->Unit(benchmark::kMillisecond);

// libopenmpt alone in device-sized reads, for the cost of the watch next to it.
void BM_SoundOneSecondRawLibopenmpt(benchmark::State &state) {
  std::vector<uint8_t> bytes = busy_module();
  openmpt_module *mod = openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
      nullptr, nullptr, nullptr, nullptr);
  openmpt_module_set_repeat_count(mod, -1);
  std::vector<int16_t> pcm(2 * 1024);
  for (auto _ : state) {
    for (int done = 0; done < RATE; done += 1024)
      openmpt_module_read_interleaved_stereo(mod, RATE, RATE - done < 1024 ? RATE - done : 1024,
                                             pcm.data());
    benchmark::DoNotOptimize(pcm.data());
  }
  state.SetLabel("one iteration = 1 s of music");
  openmpt_module_destroy(mod);
}
BENCHMARK(BM_SoundOneSecondRawLibopenmpt)->Unit(benchmark::kMillisecond);

}  // namespace
