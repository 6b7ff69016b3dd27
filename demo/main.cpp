// main.cpp -- the program entry: start-up, the frame loop on the millisecond clock, tear-down
#include "demo/demo.h"
#include "demo/music.h"
#include "demo/sys.h"
#include "fx/fx.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;

  demo_frame = fx_frame_buffer();
  tmcon_set_title(DEMO_TITLE);
  console_window_setup(CELL_COLS, CELL_ROWS, 1);
  tm_open();
  assets_load();
  music_start(SOUNDTRACK_PATH);
  // The clock starts once the module plays: loading time is not part of the show.
  const uint32_t t0 = sys_ticks_ms();

  while (!quit_requested) {
    const int32_t elapsed = (int32_t)(sys_ticks_ms() - t0);
    demo_time = elapsed;
    scene_frame(elapsed);
    // Any key overwrites the flag, so a key other than Escape in the closing frame delays
    // the end by one frame.
    if (sys_key_waiting()) quit_requested = (sys_key_read() == KEY_ESCAPE);
  }

  assets_free();
  music_stop();
  tm_close();
  return 0;
}
