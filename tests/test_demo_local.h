// test_demo_local.h -- small fixtures shared by the driver's tests: events, pictures, files
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "demo/demo.h"
#include "demo/music.h"
#include "fx/fx.h"
#include "textmode/textmode.h"

// Empties the sync queue.
inline void demo_test_clear_queue(void) {
  SyncEvent ev;
  while (sync_pop(&ev)) {}
}

// Queues one event as the sound layer would report it.
inline void demo_test_push(uint8_t param, int32_t time) {
  SyncEvent ev = {param, time, 0, 0, 0};
  sync_push(ev);
}

// Gives img a new uniform width x height picture (heap block like the loader's).
inline void demo_test_fill(Image *img, int width, int height, Pixel colour) {
  free(img->pixels);
  img->width = width;
  img->height = height;
  img->pixels = (Pixel *)calloc((size_t)width * height, sizeof(Pixel));
  for (int i = 0; i < width * height; ++i) img->pixels[i] = colour;
}

// A 56-row strip whose column c is (1 + c % 250, 1 + c / 250, 255), fully opaque: blended
// with alpha 255 it lands as (c % 250, c / 250, 254).
inline void demo_test_strip(Image *img, int width) {
  demo_test_fill(img, width, 56, Pixel{0, 0, 0, 0});
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < width; ++x)
      img->pixels[y * width + x] =
          Pixel{(unsigned char)(1 + x % 250), (unsigned char)(1 + x / 250), 255, 255};
}

// Puts the generator at a state it reached earlier in its sequence (from the reset).
inline bool demo_test_seek_rand(uint32_t state) {
  tm_rand_reset();
  for (long i = 0; i < 100000000L; ++i) {
    if (tm_rand_state() == state) return true;
    tm_rand();
  }
  return false;
}

// Milliseconds of a monotonic clock.
inline long long demo_test_now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A scratch folder of this process under /tmp (made on first use).
inline std::string demo_test_temp_dir(void) {
  char dir[64];
  snprintf(dir, sizeof dir, "/tmp/qm-demo-test-%d", (int)getpid());
  mkdir(dir, 0755);
  return dir;
}

// Removes the scratch folder and everything in it.
inline void demo_test_remove_temp_dir(void) {
  const std::string cmd = "rm -rf '" + demo_test_temp_dir() + "'";
  if (system(cmd.c_str()) != 0)
    fprintf(stderr, "could not remove %s\n", demo_test_temp_dir().c_str());
}

// Writes size bytes (or the text up to its end when size is -1) into a file of the scratch
// folder and returns its path.
inline std::string demo_test_temp_file(const char *name, const char *text, long size = -1) {
  const std::string path = demo_test_temp_dir() + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text, 1, size < 0 ? strlen(text) : (size_t)size, f);
    fclose(f);
  }
  return path;
}

// A folder root/data/ of links to every generated file of data/ in the working directory (the
// soundtrack only when with_soundtrack), for a show of its own with one file changed.
inline bool demo_test_link_data(const std::string &root, bool with_soundtrack) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  mkdir(root.c_str(), 0755);
  mkdir((root + "/data").c_str(), 0755);
  DIR *dir = opendir("data");
  if (dir == nullptr) return false;
  bool ok = true;
  for (dirent *e; (e = readdir(dir)) != nullptr;) {
    const std::string name = e->d_name;
    if (name[0] == '.' || (!with_soundtrack && "data/" + name == SOUNDTRACK_PATH)) continue;
    const std::string from = std::string(cwd) + "/data/" + name, to = root + "/data/" + name;
    ok = ok && symlink(from.c_str(), to.c_str()) == 0;
  }
  closedir(dir);
  return ok;
}
