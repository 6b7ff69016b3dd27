// test_tm_convert_show.cpp -- every conversion path gives exactly what the cell walk gives on
// the show's own frames: the offline renderer plays the whole show at one frame a second and
// keeps some of its frame buffers, which are then converted in every mode and pixel layout
// from random starting states.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "demo/demo.h"
#include "fx/fx.h"
#include "tests/test_tm_identity.h"

namespace {

using namespace tm_identity;

struct ShowFrames {
  std::vector<std::vector<Pixel>> frames;
  std::vector<int32_t> times;
};

// Every fourth frame, and the closing one, as the show drew it before converting it.
void keep_frame(void *user, long frame, int32_t t, const char *, size_t) {
  ShowFrames *s = (ShowFrames *)user;
  if (frame % 4 != 0 && !quit_requested) return;
  const Pixel *fb = fx_frame_buffer();
  s->frames.emplace_back(fb, fb + FB_PIXELS);
  s->times.push_back(t);
}

TEST(TmConvertShow, EveryPathMatchesTheCellWalkOnTheShowsFrames) {
  if (assets_check(DATA_DIR) != nullptr || access(SOUNDTRACK_PATH, R_OK) != 0)
    GTEST_SKIP() << "generated data missing";
  ShowFrames show;
  CaptureOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.fps = 1;
  opt.hook = keep_frame;
  opt.hook_user = &show;
  CaptureStats stats;
  ASSERT_EQ(capture_run(&opt, &stats), 0);
  ASSERT_EQ(stats.closed, 1);
  ASSERT_GE(show.frames.size(), 20u);

  // The frames must be pictures, not blank buffers: most of them have many colours.
  int busy = 0;
  for (const auto &f : show.frames) {
    int changes = 0;
    for (size_t i = 1; i < f.size(); ++i) changes += memcmp(&f[i], &f[i - 1], 3) != 0;
    busy += changes > 2000;
  }
  EXPECT_GT(busy, (int)show.frames.size() / 2);

  tm_shutdown();
  ASSERT_EQ(tm_init(), 0);
  const std::vector<int> path_list = paths();
  const std::vector<Mode> modes = all_modes();
  Rng rng(1977);
  int conversions = 0;
  std::vector<unsigned char> px;
  for (const Layout &lay : LAYOUTS) {
    const int bytes = (int)lay.bpp / 8;
    const int pitch = 160 * bytes;
    SurfaceDesc *d = tm_surface_create(lay.bpp, 160, 100, pitch, lay.r, lay.g, lay.b, lay.a);
    ASSERT_NE(d, nullptr) << lay.name;
    px.assign((size_t)pitch * 100, 0);
    // The show's own layout gets every kept frame; the others every third.
    const bool show_layout = &lay == &LAYOUTS[0];
    for (size_t f = 0; f < show.frames.size(); ++f) {
      if (!show_layout && f % 3 != lay.bpp % 3) continue;
      const std::vector<Pixel> &frame = show.frames[f];
      for (int i = 0; i < FB_PIXELS; ++i) {
        // The show leaves its alpha bytes as they come; a surface with alpha sees some cells
        // transparent, so they vary across the threshold here.
        const Pixel &p = frame[i];
        pack_pixel(lay, p.r, p.g, p.b, (unsigned)(p.r + 2 * p.g + i) & 255, &px[(size_t)i * bytes]);
      }
      for (const Mode &m : modes) {
        set_mode(m);
        State start = random_state(rng);
        for (int path : path_list) {
          std::string diff = compare(path, start, 0, 0, 79, 49, d, px.data());
          ASSERT_EQ(diff, "") << path_name(path) << " " << lay.name << " frame at " << show.times[f]
                              << " ms, mode " << m.colours << "/" << m.sampling << "/" << m.dither;
          ++conversions;
        }
      }
    }
    tm_surface_free(d);
  }
  EXPECT_GT(conversions, 2000);
  tm_shutdown();
}

}  // namespace
