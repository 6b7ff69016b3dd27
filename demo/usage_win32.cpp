// usage_win32.cpp -- the show's --help text in the Windows console (lines fit its 80 columns)
#include "demo/demo.h"

// Help text for the console, also a printf-style format that takes exactly one string argument.
// The insert lands between "folder" and the colon, so it must start with its own space or be
// empty; the fixed part fills 64 columns, which leaves 16 before the line passes 80. The doubled
// backslash prints as one, and a literal percent sign would have to be written twice.
const char DEMO_USAGE[] =
    "Usage: quartz-mirage [--fps N] [--help | --version]\n"
    "Plays QU4RTZ.M1R4GE, a three-minute audiovisual show, in this console window:\n"
    "80 x 50 coloured character cells with the soundtrack. It ends by itself;\n"
    "Escape, Ctrl+C or Ctrl+Break end it at once, and the console is given back as\n"
    "it was.\n"
    "\n"
    "The window is sized to 80 columns by 50 rows. If 50 rows do not fit on the\n"
    "screen, choose a smaller font (window menu, Properties, Font: for instance the\n"
    "8 x 12 raster font) and start it again; in Windows Terminal make the window\n"
    "80 x 50 yourself. Alt+Enter switches to full screen where the console offers\n"
    "it. Sound goes to the default sound device, or the show runs silently in time.\n"
    "\n"
    "The data is read from the folder data\\ below the current folder%s:\n"
    "keep it beside quartz-mirage.exe and start the show from that folder.\n"
    "\n"
    "  --fps N    at most N frames a second (0..1000; default 60, or QM_FPS);\n"
    "             0 draws them back to back as fast as they can be made\n"
    "  --help     this text\n"
    "  --version  the version\n";
