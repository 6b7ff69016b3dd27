// term_show.cpp -- a small show for terminal tests: takes over the terminal the way the program
// does, draws a fixed test pattern with a moving counter, and ends on Escape.
//
// Pattern (console colour numbers): rows 0-9 sixteen bands of 5 columns with background 0..15;
// rows 10-19 the cell attribute 0x4E ('Q', yellow on red); rows 20-29 'x' in foreground
// 0..15 on black, bands of 5 columns; row 47 "keys:" and the last key codes read; row 48 the
// frame counter. Prints one loader message to standard output while the show is up.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "demo/sys.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"

static void put_text(int x, int y, const char *s) {
  for (; *s; s++, x++) tm_plot(x, y, (unsigned char)*s);
}

static void draw(unsigned frame, const char *keys) {
  for (int y = 0; y < tm_height(); y++)
    for (int x = 0; x < tm_width(); x++) {
      if (y < 10) {
        tm_set_colour(15, x / 5);
        tm_plot(x, y, ' ');
      } else if (y < 20) {
        tm_set_colour(14, 4);
        tm_plot(x, y, 'Q');
      } else if (y < 30) {
        tm_set_colour(x / 5, 0);
        tm_plot(x, y, 'x');
      }
    }
  tm_set_colour(7, 0);
  char line[80];
  snprintf(line, sizeof line, "keys:%-60s", keys);
  put_text(0, 47, line);
  snprintf(line, sizeof line, "frame %u", frame);
  put_text(0, 48, line);
}

int main(void) {
  tm_set_window("QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen", 1);
  tm_init();
  // As the loaders write theirs: at once, while the show is up.
  printf("EEEEEEEEEEEK!!!     file not found!!");
  fflush(stdout);

  char keys[64] = "";
  unsigned frame = 0;
  for (;;) {
    draw(frame++, keys);
    tm_present();
    int quit = 0;
    while (sys_key_waiting()) {
      int code = sys_key_read();
      if (code == 27) quit = 1;
      size_t n = strlen(keys);
      if (n + 5 < sizeof keys)
        snprintf(keys + n, sizeof keys - n, " %d", code);
      else
        snprintf(keys, sizeof keys, " %d", code);
    }
    if (quit) break;
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, 0);
  }
  tm_shutdown();
  return 0;
}
