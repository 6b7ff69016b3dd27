// frame_hashes.cpp -- the hash of every frame's cell grid, on the null console
// Usage: frame_hashes [fps] > list    (run where data/ is; fps 25 by default)
// One line per frame, "<frame> <t_ms> <hash>", as win_frames writes them on Windows.
#include <stdio.h>
#include <stdlib.h>

#include "tests/frames/frames_play.h"

static int print_hash(void *user, long frame, int32_t t_ms) {
  char line[64];
  frames_hash_line(frame, t_ms, frames_grid_hash(tm_grid()), line);
  return fputs(line, (FILE *)user) >= 0;
}

int main(int argc, char **argv) {
  const int fps = argc > 1 ? atoi(argv[1]) : 25;
  FramesResult r;
  if (frames_play(fps, 0, print_hash, stdout, &r) != 0) return 1;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "frame_hashes: cannot write the list\n");
    return 1;
  }
  if (!r.closed) {
    fprintf(stderr, "frame_hashes: the show did not reach its closing scene\n");
    return 1;
  }
  fprintf(stderr, "frame_hashes: %ld frames, last at %ld ms\n", r.frames, (long)r.last_ms);
  return 0;
}
