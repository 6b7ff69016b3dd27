// bench_term_frames.h -- real-looking frame sequences for the terminal benchmarks: pictures
// drawn at 160 x 100 and converted by the renderer (through the memory console) into grids.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "textmode/textmode.h"
#include "textmode/tm_con.h"
#include "textmode/con/tm_con_memory.h"

enum { BENCH_FRAMES = 48, BENCH_COLS = 80, BENCH_ROWS = 50 };

// Scenes: 0 a full-motion plasma (every cell moves), 1 a still picture with a scrolling band
// over a third of it, both with the show's settings (random dither, so cells flicker between
// neighbouring characters every frame); 2 the same scroller with ordered dither (cells that do
// not move stay the same); 3 random cells (the worst case for colour changes).
typedef std::vector<std::vector<TmConCell>> BenchFrames;

static inline void bench_picture(int scene, int frame, std::vector<uint8_t> *px) {
  px->assign(160 * 100 * 4, 0);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 160; x++) {
      uint8_t *p = &(*px)[(size_t)(y * 160 + x) * 4];
      double t = frame * 0.15;
      double v;
      if (scene == 0) {
        v = sin(x * 0.07 + t) + sin(y * 0.11 - t * 1.3) + sin((x + y) * 0.05 + t * 0.7);
      } else {
        bool band = y >= 34 && y < 66;
        double sx = band ? x + frame * 3 : x;
        v = band ? sin(sx * 0.2) * 1.5 : sin(x * 0.03) + cos(y * 0.05);
      }
      p[0] = (uint8_t)(127 + 127 * sin(v * 1.7));
      p[1] = (uint8_t)(127 + 127 * sin(v * 1.1 + 2.0));
      p[2] = (uint8_t)(127 + 127 * sin(v * 0.9 + 4.0));
    }
}

static inline BenchFrames bench_frames(int scene) {
  BenchFrames frames;
  if (scene == 3) {
    uint32_t s = 1;
    for (int f = 0; f < BENCH_FRAMES; f++) {
      std::vector<TmConCell> cells(BENCH_COLS * BENCH_ROWS);
      for (TmConCell &c : cells) {
        s = s * 1103515245u + 12345u;
        c.ch = (unsigned char)(' ' + (s >> 16) % 95);
        c.attr = (uint16_t)((s >> 8) & 0xFF);
      }
      frames.push_back(cells);
    }
    return frames;
  }
  tmmem_reset();
  tm_open();
  if (scene == 2) tm_option(TM_DITHER_ORDERED4);
  std::vector<uint8_t> px;
  for (int f = 0; f < BENCH_FRAMES; f++) {
    bench_picture(scene == 2 ? 1 : scene, f, &px);
    tm_show(px.data());
    const CellGrid *g = tm_grid();
    std::vector<TmConCell> cells(BENCH_COLS * BENCH_ROWS);
    for (size_t i = 0; i < cells.size(); i++) {
      cells[i].ch = g->characters[i];
      cells[i].attr = g->attributes[i];
    }
    frames.push_back(cells);
  }
  tm_close();
  tmmem_reset();
  return frames;
}

static inline const BenchFrames &bench_scene(int scene) {
  static BenchFrames cache[4];
  if (cache[scene].empty()) cache[scene] = bench_frames(scene);
  return cache[scene];
}

static const char *const BENCH_SCENE_NAMES[4] = {"plasma", "scroller", "scroller-ordered",
                                                 "random-cells"};
