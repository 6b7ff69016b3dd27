#!/usr/bin/python3
# fidelity_glyphs.py -- measures how much of each of its cells a glyph inks in the fidelity
# benchmark's terminal (xterm, DejaVu Sans Mono 10, cells 8 x 17 pixels): white glyphs on
# black, each alone with blank cells around it, screenshotted and averaged to 4 x 8 samples
# per cell. Prints the C++ table of textmode/convert/tm_glyph_cover.cpp.
#   fidelity_glyphs.py > textmode/convert/tm_glyph_cover.cpp
import os
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fidelity  # noqa: E402

# Printable ASCII, then the thin-line glyphs of the box-drawing block.
GLYPHS = list(range(0x21, 0x7F)) + [0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x253C,
                                    0x2571, 0x2572, 0x2573]
COLS = 32  # glyphs per line, each followed by a blank cell


def main():
    rows = (len(GLYPHS) + COLS - 1) // COLS
    work = tempfile.mkdtemp(prefix="qm-glyphs-")
    term = fidelity.Terminal(work, 2 * COLS, 2 * rows)
    sheet = os.path.join(work, "sheet.txt")
    with open(sheet, "w", encoding="utf-8") as f:
        for r in range(rows):
            f.write("".join(chr(c) + " " for c in GLYPHS[r * COLS:(r + 1) * COLS]) + "\n\n")
    shot = term.show("cat " + sheet)
    term.close()
    cw, ch = term.cell_w, term.cell_h
    y = fidelity.luma(shot.astype(np.float64))
    print("// tm_glyph_cover.cpp -- how much of each sample of its cell a glyph inks: 4 x 8 samples")
    print("// a cell, 0 (none) .. 255 (all), as xterm draws DejaVu Sans Mono at 10 points (cells of")
    print("// %d x %d pixels). Made by bench/fidelity_glyphs.py from a screenshot; not edited." % (cw, ch))
    print('#include "textmode/internal/tm_fit_local.h"')
    print()
    print("// clang-format off")
    print("const TmCoverGlyph tm_cover_glyphs[TM_COVER_GLYPHS] = {")
    for i, c in enumerate(GLYPHS):
        r, k = divmod(i, COLS)
        cell = y[2 * r * ch:(2 * r + 1) * ch, 2 * k * cw:(2 * k + 1) * cw]
        s = np.asarray(Image.fromarray(np.clip(cell, 0, 255).astype(np.uint8)).resize((4, 8), Image.BOX))
        vals = ", ".join(str(int(v)) for v in s.reshape(-1))
        print("    {0x%04X, {%s}}," % (c, vals))
    print("};")
    print("// clang-format on")
    sys.stderr.write("%d glyphs\n" % len(GLYPHS))


if __name__ == "__main__":
    main()
