// tm_con_win32.h -- the Win32 console back end (library textmode_win32): the operations of
// tm_con.h on the console API of kernel32, and one hook for programs that check what it shows.
// Main thread only.
#pragma once

// The Win32 handle (a HANDLE) of the screen buffer that this back end last made the console
// show, opened with read and write access; null when none is shown or it has been closed.
// Valid until that buffer's handle is closed.
void *tmcon_win32_shown_buffer(void);

// Console cells that each cell of the seam takes, side by side: 2 where the console's font is
// tall (or forced by tmcon_set_cell_form), 1 otherwise; 1 before anything has been drawn or
// sized.
int tmcon_win32_cell_columns(void);
