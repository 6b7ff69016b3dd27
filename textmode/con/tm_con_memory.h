// tm_con_memory.h -- the memory console back end (library textmode_memory): the same bytes the
// terminal back end would send to an xterm-compatible terminal, kept in memory, for offline
// rendering (an asciicast of the show) and tests. Behaves as a terminal that is always there.
// Main thread only.
#pragma once

#include <stddef.h>

enum { TMMEM_COLOURS_16 = 16, TMMEM_COLOURS_24 = 24 };

// Closes every handle and forgets all output and settings: 16 colours, an 80 x 50 screen,
// changed cells only, the automatic cell form (tmcon_set_cell_form: the pretend terminal's
// cells count as tall, so a screen at least twice the grid's width gets the wide form).
// Never fails.
void tmmem_reset(void);

// Colour mode of the frames from the next one on: TMMEM_COLOURS_16 (the terminal's palette)
// or TMMEM_COLOURS_24 (the console palette exactly); anything else means 16. A change makes the
// next frame a full paint.
void tmmem_set_colour_mode(int mode);

// The size of the pretend terminal in cells (values below 1 count as 1), as after a resize:
// the next frame is a full paint at that size.
void tmmem_set_screen_size(int columns, int rows);

// 1 (default): after a full paint frames carry only the changed cells; 0: every frame whole.
void tmmem_set_changed_only(int on);

// As after a return from suspension: the next frame is a full paint.
void tmmem_invalidate(void);

// All bytes written since the last tmmem_clear_output (or reset). The pointer stays valid until
// the next console operation. *length may be 0.
const char *tmmem_output(size_t *length);

// Forgets the bytes returned by tmmem_output.
void tmmem_clear_output(void);

// The bytes of the last whole-grid write (empty when it had nothing to change). Valid until the
// next console operation.
const char *tmmem_last_frame(size_t *length);

// The title last set ("" before any).
const char *tmmem_title(void);

// 1 while a created buffer is shown (the alternate screen), 0 otherwise.
int tmmem_buffer_shown(void);
