// bench_fx_effects.cpp -- each pixel effect over the whole 160 x 100 frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "fx/fx.h"

namespace {

// Each colour channel gets its own gradient, wrapped modulo 256. At x = 100, y = 50 the first is
// 700 + 150 = 850, stored as 82; the second is 5000, stored as 136; the third is 105.
void fill_pattern(Pixel *pic) {
  for (int y = 0; y < FB_HEIGHT; ++y)
    for (int x = 0; x < FB_WIDTH; ++x)
      pic[y * FB_WIDTH + x] = Pixel{(unsigned char)(x * 7 + y * 3), (unsigned char)(x * y),
                                    (unsigned char)(255 - x - y), 255};
}

// image borrows the buffer of texels, so it is valid only while the Texture lives; a copy's image
// would still point into the original's pixels.
struct Texture {
  std::vector<Pixel> texels;
  Image image;
  explicit Texture(int n) : texels((size_t)n * n) {
    // With n = 64, k >> 6 is the row: texel 130 (row 2, column 2) gets 130, 2 and 390 - 256 = 134.
    for (int k = 0; k < n * n; ++k)
      texels[k] = Pixel{(unsigned char)k, (unsigned char)(k >> 6), (unsigned char)(k * 3), 255};
    image = Image{n, n, texels.data()};
  }
};

void BM_Blit(benchmark::State &state) {
  static FrameBuffer src_pixels, pic;
  fill_pattern(src_pixels);
  Image img = {FB_HEIGHT, FB_WIDTH, src_pixels};
  for (auto _ : state) {
    img_blit(&img, 0, 0, pic);
    // Makes the compiler treat pic as read, so the stores cannot be dropped as dead work.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Blit);

void BM_BlitAlpha(benchmark::State &state) {
  static FrameBuffer src_pixels, pic;
  fill_pattern(src_pixels);
  // 128 is neither end of the alpha range, so a shortcut for 0 or 255 cannot apply.
  for (Pixel &p : src_pixels) p.a = 128;
  Image img = {FB_HEIGHT, FB_WIDTH, src_pixels};
  for (auto _ : state) {
    img_blit_alpha(&img, 0, 0, pic);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlitAlpha);

// Radius 2 is the grain's, 10 the widest of the blur swell.
void BM_Blur(benchmark::State &state) {
  static FrameBuffer pic;
  fill_pattern(pic);
  const int radius = (int)state.range(0);
  for (auto _ : state) {
    // pic is not refilled between iterations, so each later call starts from the picture the
    // previous one left.
    fx_blur(pic, 0, 0, FB_WIDTH, FB_HEIGHT, radius);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Blur)->Arg(2)->Arg(10);

void BM_Noise(benchmark::State &state) {
  static FrameBuffer pic;
  fill_pattern(pic);
  for (auto _ : state) {
    fx_noise(pic, 0, 0, FB_WIDTH, FB_HEIGHT, 255);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Noise);

void BM_Levels(benchmark::State &state) {
  static FrameBuffer pic;
  fill_pattern(pic);
  for (auto _ : state) {
    fx_levels(pic, 0, 0, FB_WIDTH, FB_HEIGHT, 64, 192);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Levels);

void BM_Invert(benchmark::State &state) {
  static FrameBuffer pic;
  fill_pattern(pic);
  for (auto _ : state) {
    fx_invert(pic, 0, 0, FB_WIDTH, FB_HEIGHT);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Invert);

void BM_Warp(benchmark::State &state) {
  static FrameBuffer pic;
  fill_pattern(pic);
  int32_t t = 0;
  for (auto _ : state) {
    t += 16;
    fx_warp(pic, t, 0.05f, 0.05f, 3.0f, 3.0f, 0.01f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Warp);

void BM_Rotozoom(benchmark::State &state) {
  static FrameBuffer pic;
  Texture tex(64);
  float angle = 0.0f;
  for (auto _ : state) {
    // A full turn takes about 393 calls (6.283 / 0.016), so a long run averages over many
    // directions across the texture.
    angle += 0.016f;
    fx_rotozoom(angle, 0.8f, &tex.image, pic);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Rotozoom);

void BM_Tunnel(benchmark::State &state) {
  static FrameBuffer pic;
  Texture tex(64);
  int32_t t = 0;
  for (auto _ : state) {
    t += 16;
    fx_tunnel(t, 83.5f, 47.25f, &tex.image, pic);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Tunnel);

}  // namespace
