// frame_hashes.cpp -- the reference of every frame of the show: the offline recorder's run at a
// fixed frame rate, one line per frame, for comparing other builds of the show with this one
//
// Usage: frame_hashes [--fps N] [--frames N]     (run in the build folder, where data/ is)
// Prints "t scene rand_state grid_hash" per frame: t the frame's show time in ms, scene the
// director's current scene, rand_state the generator's state after the frame (decimal), and
// grid_hash tm_grid_hash() in 8 hex digits. Then one line per scene with the time spent
// on its frames, "# scene S frames N ms M". Exits 1 when the show cannot run.
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capture/capture.h"
#include "demo/demo.h"
#include "textmode/textmode.h"

namespace {

const int SCENES = 16;

struct Timing {
  std::chrono::steady_clock::time_point last;
  double ms[SCENES];
  long frames[SCENES];
};

void on_frame(void *user, long frame, int32_t t, const char *bytes, size_t n) {
  (void)frame;
  (void)bytes;
  (void)n;
  Timing *tm = (Timing *)user;
  const auto now = std::chrono::steady_clock::now();
  const int scene = scene_state()->scene_type;
  tm->ms[scene & (SCENES - 1)] += std::chrono::duration<double, std::milli>(now - tm->last).count();
  tm->frames[scene & (SCENES - 1)]++;
  printf("%d %d %u %08x\n", (int)t, scene, (unsigned)tm_rand_state(), (unsigned)tm_grid_hash());
  tm->last = std::chrono::steady_clock::now();
}

}  // namespace

int main(int argc, char **argv) {
  CaptureOptions opt;
  memset(&opt, 0, sizeof opt);
  opt.fps = CAPTURE_DEFAULT_FPS;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      opt.fps = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      opt.max_frames = atol(argv[++i]);
    } else {
      fprintf(stderr, "usage: frame_hashes [--fps N] [--frames N]\n");
      return 2;
    }
  }
  Timing timing = {};
  timing.last = std::chrono::steady_clock::now();
  opt.hook = on_frame;
  opt.hook_user = &timing;
  const int status = capture_run(&opt, nullptr);
  for (int s = 0; s < SCENES; ++s)
    if (timing.frames[s]) printf("# scene %d frames %ld ms %.3f\n", s, timing.frames[s], timing.ms[s]);
  return status;
}
