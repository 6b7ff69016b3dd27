// plasma.cpp -- a colour plasma drawn by the textmode renderer for a few seconds
// Usage: plasma [seconds]   (default 5; Ctrl-C ends it sooner)
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <textmode/textmode.h>
#include <textmode/tm_term.h>

static unsigned char frame[100][160][4];  // the 160 x 100 picture: R, G, B, A per pixel

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  tm_open();  // without a terminal this draws nothing, and the loop still ends in time
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (double t = 0; t < seconds && !tmterm_take_quit();) {
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 160; ++x) {
        const double v =
            sin(x * 0.06 + t) + sin(y * 0.09 - t * 1.3) + sin((x + y) * 0.04 + t * 0.7);
        frame[y][x][0] = (unsigned char)(127.5 + 127.5 * sin(v * 1.6));
        frame[y][x][1] = (unsigned char)(127.5 + 127.5 * sin(v * 1.6 + 2.1));
        frame[y][x][2] = (unsigned char)(127.5 + 127.5 * sin(v * 1.6 + 4.2));
      }
    tm_show(frame);
    const struct timespec nap = {0, 16 * 1000 * 1000};  // about 60 frames a second
    nanosleep(&nap, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &now);
    t = (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9;
  }
  tm_close();  // the terminal is given back as it was
  return 0;
}
