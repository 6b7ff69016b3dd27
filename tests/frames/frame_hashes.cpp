// frame_hashes.cpp -- the hash of every frame's cell grid, on the null console
// Usage: frame_hashes [fps] [--state] > list    (run where data/ is; fps 25 by default)
// One line per frame, "<frame> <t_ms> <hash>", as win_frames writes them on Windows; with
// --state, "<frame> <t_ms> <scene> <rand_state> <hash>", as the browser build's probe writes
// them, and then on standard error the drawing time of each scene's frames,
// "frame_hashes: scene S: N frames in M ms".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "demo/demo.h"
#include "textmode/textmode.h"

namespace {

const int SCENES = 16;

struct Listing {
  bool state;
  std::chrono::steady_clock::time_point last;
  double ms[SCENES];
  long frames[SCENES];
};

int print_hash(void *user, long frame, int32_t t_ms) {
  Listing *l = (Listing *)user;
  const auto now = std::chrono::steady_clock::now();
  const int scene = scene_state()->scene_type & (SCENES - 1);
  l->ms[scene] += std::chrono::duration<double, std::milli>(now - l->last).count();
  l->frames[scene]++;
  char line[96];
  if (l->state)
    show_state_line(frame, t_ms, show_grid_hash(tm_grid()), line);
  else
    show_hash_line(frame, t_ms, show_grid_hash(tm_grid()), line);
  const int ok = fputs(line, stdout) >= 0;
  l->last = std::chrono::steady_clock::now();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  int fps = 25;
  Listing listing = {};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--state") == 0)
      listing.state = true;
    else
      fps = atoi(argv[i]);
  }
  if (fps < 1 || fps > 1000) {
    fprintf(stderr, "frame_hashes: the frame rate must be 1..1000, not %d\n", fps);
    return 1;
  }
  const ShowConfig config = {SHOW_SOUND_OFFLINE, 0, 1, nullptr, nullptr};
  DataFault fault;
  if (show_open(DATA_DIR, &config, &fault) != SHOW_OPEN) {
    fprintf(stderr, "frame_hashes: %s %s\n", fault.path, fault.why);
    return 1;
  }
  listing.last = std::chrono::steady_clock::now();
  ShowPlayResult r;
  show_play(fps, 0, print_hash, &listing, &r);
  show_close();
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "frame_hashes: cannot write the list\n");
    return 1;
  }
  if (!r.closed) {
    fprintf(stderr, "frame_hashes: the show did not reach its closing scene\n");
    return 1;
  }
  fprintf(stderr, "frame_hashes: %ld frames, last at %ld ms\n", r.frames, (long)r.last_ms);
  if (listing.state)
    for (int s = 0; s < SCENES; ++s)
      if (listing.frames[s])
        fprintf(stderr, "frame_hashes: scene %d: %ld frames in %.3f ms\n", s, listing.frames[s],
                listing.ms[s]);
  return 0;
}
