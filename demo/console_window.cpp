// console_window.cpp -- sizes the console window and asks for full-screen display
#include "demo/demo.h"
#include "textmode/tm_con.h"

// Works on the buffer of standard output, before the renderer shows its own; every result is
// ignored, so a missing console or a terminal that ignores the requests changes nothing.
void console_window_setup(int columns, int rows, int full_screen) {
  const TmConHandle out = tmcon_std_output();
  tmcon_set_buffer_size(out, columns, rows);
  tmcon_set_window(out, 0, 0, columns - 1, rows - 1);
  if (full_screen) tmcon_set_display_mode(out, 1);
}
