// usage_posix.cpp -- the show's --help text on a terminal (lines fit 80 columns)
#include "demo/demo.h"

// Help text kept as a printf-style format: its single %s stands directly after "directory", so the
// one string argument must bring its own leading space, or be empty to leave the sentence whole. A
// literal percent sign added here must be doubled. That line has 56 columns without the insert,
// leaving 24 of 80.
const char DEMO_USAGE[] =
    "Usage: quartz-mirage [--fps N] [--help | --version]\n"
    "Plays QU4RTZ.M1R4GE, a three-minute audiovisual show, in this terminal: 80 x 50\n"
    "coloured character cells with the soundtrack. It ends by itself; Escape (or\n"
    "Ctrl-C) ends it at once, and the terminal is given back as it was.\n"
    "\n"
    "It needs an xterm-compatible UTF-8 terminal of 80 x 50 cells (a smaller one\n"
    "shows part of the picture); 24-bit colour when COLORTERM=truecolor. Sound goes\n"
    "to the sound card, or the show runs silently in time (QM_SOUND=silent forces\n"
    "that).\n"
    "\n"
    "The data is read from data/ below the working directory%s.\n"
    "\n"
    "  --fps N    at most N frames a second (0..1000; default 60, or QM_FPS);\n"
    "             0 draws them back to back as fast as they can be made\n"
    "  --help     this text\n"
    "  --version  the version\n";
