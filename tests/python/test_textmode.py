# test_textmode.py -- the Python module textmode against the C library's own export of the same
# pixels (tm_export_ref), and its answers to what it cannot take.
#
# Run by CTest with PYTHONPATH naming the built module and TM_EXPORT_REF the reference program:
#   python3 -m unittest -v test_textmode
import io
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

import textmode

REF = os.environ.get("TM_EXPORT_REF", "")


def picture(height, width, channels=3):
    """An asymmetric test picture: red rising to the right, blue falling downwards, green in
    bands, so that a swap of axes or channels, or a row read at the wrong place, shows."""
    y, x = np.mgrid[0:height, 0:width]
    a = np.empty((height, width, channels), np.uint8)
    a[..., 0] = (x * 255) // max(width - 1, 1)
    a[..., 1] = ((x + 3 * y) * 37) % 256
    a[..., 2] = 255 - (y * 255) // max(height - 1, 1)
    if channels == 4:
        # The left third clear, the rest opaque but for a few faint pixels.
        a[..., 3] = np.where(x < width // 3, 0, 255)
        a[::5, ::7, 3] = 100
    return a


def c_export(pixels, columns, rows, fmt, **options):
    """(export bytes, generator state) of the C library for a contiguous uint8 array."""
    with tempfile.NamedTemporaryFile(suffix=".raw") as f:
        f.write(np.ascontiguousarray(pixels).tobytes())
        f.flush()
        h, w, c = pixels.shape
        args = [REF, f.name, str(w), str(h), str(c), str(columns), str(rows), fmt]
        for k, v in options.items():
            if k == "random_state":
                args.append("seed=%d" % v)
            elif k == "rect":
                args.append("rect=%d,%d,%d,%d" % v)
            elif k == "symbols" and not isinstance(v, str):
                args.append("symbols=" + "+".join(v))
            else:
                args.append("%s=%s" % (k, v))
        r = subprocess.run(args, capture_output=True, check=True)
    return r.stdout, int(r.stderr)


class SameCellsAsC(unittest.TestCase):
    """A NumPy array, a PIL image and a bytes object give exactly the C library's export."""

    OPTION_SETS = [
        {},
        {"colours": "ink", "sample": "centre", "dither": "none"},
        {"dither": "ordered8"},
        {"dither": "ordered2", "colours": "pair", "sample": "area"},
        {"dither": "random", "random_state": 123456789},
        {"palette": "xterm"},
        {"depth": 24, "symbols": ("quad", "eighths")},
        {"symbols": "half", "dither": "diffuse"},
        {"depth": 256, "symbols": "all", "dither": "diffuse"},
        {"depth": 16, "symbols": ("ramp", "shade"), "palette": "vga", "colours": "ink"},
        {"depth": 256, "sample": "centre"},
    ]

    @classmethod
    def setUpClass(cls):
        if not REF:
            raise unittest.SkipTest("TM_EXPORT_REF names no reference program")

    def test_numpy_and_pil_match_c(self):
        a = picture(46, 74)  # 37 x 23 cells of 2 x 2 pixels; not square, odd cell counts
        columns, rows = 37, 23
        for options in self.OPTION_SETS:
            for fmt in ("ansi", "html"):
                with self.subTest(options=options, format=fmt):
                    want, _ = c_export(a, columns, rows, fmt, **options)
                    from_numpy = textmode.render(a, columns=columns, rows=rows, format=fmt,
                                                 **options)
                    from_pil = textmode.render(Image.fromarray(a), columns=columns, rows=rows,
                                               format=fmt, **options)
                    self.assertEqual(from_numpy.encode(), want)
                    self.assertEqual(from_pil.encode(), want)

    def test_every_layout_reads_the_same_pixels(self):
        # Crops and flips are read in place through their strides; flat buffers by their
        # width and height. Each must give the cells of its contiguous copy.
        big = picture(60, 90, 4)
        rgb = np.ascontiguousarray(big[..., :3])
        cases = {
            "crop": rgb[7:43, 11:71],
            "flip rows": rgb[::-1],
            "crop of a flip": rgb[50:10:-1, 3:80],
            "rgba": big,
            "rgba crop": big[5:55, 20:60],
        }
        for name, view in cases.items():
            with self.subTest(layout=name):
                h, w = view.shape[:2]
                want, _ = c_export(view, 29, 17, "ansi")
                self.assertEqual(textmode.render(view, columns=29, rows=17).encode(), want)
                flat = np.ascontiguousarray(view).tobytes()
                for buf in (flat, bytearray(flat), memoryview(flat)):
                    got = textmode.render(buf, w, h, columns=29, rows=17)
                    self.assertEqual(got.encode(), want, type(buf).__name__)
        # A PIL image with alpha keeps it: its clear cells stay blank, as in C.
        want, _ = c_export(big, 45, 30, "text")
        self.assertEqual(textmode.render(Image.fromarray(big, "RGBA"), columns=45, rows=30,
                                         format="text").encode(), want)
        self.assertTrue(want.startswith(b" " * 15))

    def test_canvas_options_formats_and_state_match_c(self):
        a = picture(40, 50)
        cv = textmode.Canvas(25, 20, dither="random", random_state=99, colours="ink")
        cv.convert(a)
        want, state = c_export(a, 25, 20, "truecolour", dither="random", random_state=99,
                               colours="ink")
        self.assertEqual(cv.export("truecolour").encode(), want)
        self.assertEqual(cv.random_state, state)
        self.assertNotEqual(state, 99)
        for fmt in ("ansi", "truecolour", "text"):
            with self.subTest(format=fmt + "+cp437"):
                want, _ = c_export(a, 25, 20, fmt + "+cp437", dither="random", random_state=99,
                                   colours="ink")
                cv2 = textmode.Canvas(25, 20, dither="random", random_state=99, colours="ink")
                cv2.convert(a)
                self.assertEqual(cv2.export(fmt, cp437=True), want)

    def test_cells_of_symbols_are_those_exported(self):
        a = picture(24, 40)
        cv = textmode.Canvas(20, 6, depth=24, symbols="all")
        cv.convert(a)
        lines = cv.export("text").split("\n")
        for x, y in ((0, 0), (19, 0), (7, 3), (19, 5)):
            symbol, fg, bg, fg_index, bg_index = cv.cell(x, y)
            self.assertEqual(symbol, lines[y][x])
            self.assertEqual((fg_index, bg_index), (-1, -1))  # 24-bit: colours, no indices
            self.assertIn("38;2;%d;%d;%d" % (fg >> 16, fg >> 8 & 255, fg & 255),
                          cv.export("ansi"))

    def test_rect_places_the_picture(self):
        a = picture(20, 30)
        cv = textmode.Canvas(40, 16)
        cv.convert(a, rect=(30, 12, 5, 2))  # corners in either order
        want, _ = c_export(a, 40, 16, "ansi", rect=(30, 12, 5, 2))
        self.assertEqual(cv.export().encode(), want)
        # Cells outside the rectangle stay blank (character 0, black on black).
        self.assertEqual(cv.characters[:40], bytes(40))
        self.assertNotEqual(cv.characters[2 * 40 + 5], 0)


class CanvasBehaviour(unittest.TestCase):
    def test_options_as_attributes(self):
        cv = textmode.Canvas(4, 3)
        self.assertEqual((cv.columns, cv.rows), (4, 3))
        for name, values in textmode.OPTIONS.items():
            read = (lambda: getattr(cv, name)) if name != "symbols" else lambda: cv.symbols[0]
            self.assertEqual(read(), values[0], name)  # the first is the default
            for v in values[:-1] if name == "symbols" else values:
                setattr(cv, name, v)
                self.assertEqual(read(), v)
        cv.symbols = "all"
        self.assertEqual(cv.symbols, textmode.OPTIONS["symbols"][:-1])
        cv.symbols = ["quad", "half", "quad"]
        self.assertEqual(cv.symbols, ("half", "quad"))  # in the sets' own order
        # 16 colours of one's own, and a built-in palette given as its colours, which reads
        # back by its name and gives the same cells.
        colours = tuple((i * 16, 255 - i * 16, 100) for i in range(16))
        cv.palette = np.array(colours, np.uint8)
        self.assertEqual(cv.palette, colours)
        a = picture(6, 8)
        by_name = textmode.render(a, columns=4, rows=3, depth=16, symbols="quad", palette="vga")
        cv = textmode.Canvas(4, 3, depth=16, symbols="quad", palette=textmode.PALETTES["vga"])
        self.assertEqual(cv.palette, "vga")
        cv.convert(a)
        self.assertEqual(cv.export(), by_name)
        self.assertEqual(set(textmode.PALETTES), set(textmode.OPTIONS["palette"]))
        self.assertTrue(all(len(p) == 16 for p in textmode.PALETTES.values()))
        # Threads change no cell.
        fit = {"columns": 4, "rows": 3, "depth": 24, "symbols": "all"}
        self.assertEqual(textmode.render(a, threads=3, **fit), textmode.render(a, **fit))

    def test_cells_and_clear(self):
        cv = textmode.Canvas(6, 2)
        self.assertEqual(cv.characters, bytes(12))
        cv.convert(np.full((4, 12, 3), 255, np.uint8))
        self.assertEqual(len(cv.attributes), 12)
        self.assertTrue(all(c != 0 for c in cv.characters))  # every cell written
        self.assertEqual(len(set(cv.attributes)), 1)  # a flat picture, the same colours
        self.assertIn(15, (cv.attributes[0] & 15, cv.attributes[0] >> 4))  # white in them
        cv.clear()
        self.assertEqual(cv.characters + cv.attributes, bytes(24))

    def test_default_rows_keep_the_shape_on_tall_cells(self):
        text = textmode.render(picture(100, 200), columns=40, format="text")
        lines = text.split("\n")
        self.assertEqual(len(lines), 11)  # 10 rows, each ending with a line feed
        self.assertTrue(all(len(l) == 40 for l in lines[:-1]))
        self.assertEqual(lines[-1], "")

    def test_write_to_descriptors_and_files(self):
        cv = textmode.Canvas(9, 5)
        cv.convert(picture(10, 18))
        want = cv.export("ansi")
        with tempfile.TemporaryFile("w+") as f:
            f.write("before\n")  # buffered by Python: flushed before the export
            cv.write(f, "ansi")
            f.seek(0)
            self.assertEqual(f.read(), "before\n" + want)
        r, w = os.pipe()
        try:
            cv.write(w, "html")
            os.close(w)
            w = -1
            with os.fdopen(r, "rb") as pipe:
                r = -1
                self.assertEqual(pipe.read().decode(), cv.export("html"))
        finally:
            for fd in (r, w):
                if fd >= 0:
                    os.close(fd)
        s = io.StringIO()
        cv.write(s, "text")
        self.assertEqual(s.getvalue(), cv.export("text"))
        b = io.BytesIO()
        cv.write(b, "text", cp437=True)
        self.assertEqual(b.getvalue(), cv.export("text", cp437=True))
        with self.assertRaises(OSError):
            cv.write(2**30)  # no such descriptor

    def test_buffers_are_let_go(self):
        # A view kept by mistake would forbid resizing the bytearray (BufferError).
        ba = bytearray(picture(4, 6).tobytes())
        textmode.render(ba, 6, 4, columns=3, rows=2)
        with self.assertRaises(ValueError):
            textmode.render(ba, 6, 5)
        ba.extend(b"xyz")
        self.assertEqual(len(ba), 75)


class WhatItCannotTake(unittest.TestCase):
    """Bad pixels, sizes, options and formats get TypeError or ValueError with the reason (and a
    cell outside the canvas IndexError)."""

    def test_errors(self):
        rgb = picture(8, 10)
        cases = [
            # (what, call, exception, words of the message)
            ("short buffer", lambda: textmode.render(b"\0" * 299, 10, 10), ValueError,
             "299 bytes"),
            ("long buffer", lambda: textmode.render(bytes(401), 10, 10), ValueError, "400 (RGBA)"),
            ("two channels in a flat buffer", lambda: textmode.render(bytes(200), 10, 10),
             ValueError, "300 (RGB)"),
            ("flat buffer without sizes", lambda: textmode.render(bytes(300)), TypeError,
             "width and height"),
            ("zero width", lambda: textmode.render(bytes(3), 0, 1), ValueError, "width"),
            ("negative height", lambda: textmode.render(bytes(3), 1, -1), ValueError, "height"),
            ("float width", lambda: textmode.render(bytes(3), 1.0, 1), TypeError, "width"),
            ("sizes not the array's", lambda: textmode.render(rgb, 8, 10), ValueError,
             "do not match"),
            ("columns skipped", lambda: textmode.render(rgb[:, ::2]), ValueError, "packed"),
            ("channels reversed", lambda: textmode.render(rgb[..., ::-1]), ValueError, "packed"),
            ("column-major", lambda: textmode.render(np.asfortranarray(rgb)), ValueError,
             "packed"),
            ("broadcast rows", lambda: textmode.render(np.broadcast_to(rgb[:1], (8, 10, 3))),
             ValueError, "packed"),
            ("two channels", lambda: textmode.render(np.zeros((4, 4, 2), np.uint8)), ValueError,
             "2 channels"),
            ("five channels", lambda: textmode.render(np.zeros((4, 4, 5), np.uint8)), ValueError,
             "5 channels"),
            ("grey array", lambda: textmode.render(np.zeros((4, 4), np.uint8)), ValueError,
             "2 dimensions"),
            ("empty array", lambda: textmode.render(np.zeros((0, 4, 3), np.uint8)), ValueError,
             "cannot be converted"),
            ("float pixels", lambda: textmode.render(rgb.astype(np.float32)), TypeError, "uint8"),
            ("16-bit pixels", lambda: textmode.render(rgb.astype(np.uint16)), TypeError, "uint8"),
            ("signed pixels", lambda: textmode.render(rgb.astype(np.int8)), TypeError, "uint8"),
            ("grey PIL image", lambda: textmode.render(Image.new("L", (4, 4))), ValueError,
             "mode 'L'"),
            ("paletted PIL image", lambda: textmode.render(Image.new("P", (4, 4))), ValueError,
             "mode 'P'"),
            ("PIL image of another size", lambda: textmode.render(Image.new("RGB", (4, 4)), 5),
             ValueError, "do not match"),
            ("not pixels", lambda: textmode.render(42), TypeError, "not int"),
            ("a str", lambda: textmode.render("pixels", 2, 1), TypeError, "not str"),
            ("unknown format", lambda: textmode.render(rgb, format="png"), ValueError, "'png'"),
            ("format not a str", lambda: textmode.render(rgb, format=1), TypeError, "format"),
            ("unknown option", lambda: textmode.render(rgb, gamma=2.2), TypeError, "'gamma'"),
            ("unknown value", lambda: textmode.render(rgb, dither="floyd"), ValueError,
             "'ordered4', 'none'"),
            ("value not a str", lambda: textmode.Canvas(2, 2, colours=16), TypeError, "colours"),
            ("no columns", lambda: textmode.render(rgb, columns=0), ValueError, "0 x 1"),
            ("canvas too big", lambda: textmode.Canvas(1 << 14, 1 << 13), ValueError,
             "at most 67108864"),
            ("negative rows", lambda: textmode.Canvas(3, -1), ValueError, "3 x -1"),
            ("canvas without rows", lambda: textmode.Canvas(3), TypeError, "rows"),
            ("random state too big", lambda: textmode.Canvas(2, 2, random_state=2**32),
             ValueError, "random_state"),
            ("negative random state", lambda: textmode.render(rgb, random_state=-1), ValueError,
             "random_state"),
            ("bad rect", lambda: textmode.Canvas(2, 2).convert(rgb, rect=(0, 0, 1)), TypeError,
             "rect"),
            ("depth of 8", lambda: textmode.render(rgb, depth=8), ValueError, "16, 256 or 24"),
            ("depth as a str", lambda: textmode.render(rgb, depth="256"), TypeError, "int"),
            ("negative threads", lambda: textmode.Canvas(2, 2, threads=-1), ValueError, "0 .. 64"),
            ("65 threads", lambda: textmode.render(rgb, threads=65), ValueError, "0 .. 64"),
            ("threads as a float", lambda: textmode.render(rgb, threads=2.0), TypeError, "int"),
            ("no symbols", lambda: textmode.render(rgb, symbols=()), ValueError, "at least one"),
            ("unknown symbols", lambda: textmode.render(rgb, symbols=("half", "braille")),
             ValueError, "'braille'"),
            ("symbols as bits", lambda: textmode.render(rgb, symbols=6), TypeError, "iterable"),
            ("unknown palette", lambda: textmode.render(rgb, palette="ega"), ValueError, "'ega'"),
            ("15 colours", lambda: textmode.render(rgb, palette=[(0, 0, 0)] * 15), ValueError,
             "16 (red, green, blue)"),
            ("a colour past 255", lambda: textmode.render(rgb, palette=[(0, 0, 256)] * 16),
             ValueError, "0..255"),
            ("a cell outside", lambda: textmode.Canvas(2, 2).cell(2, 0), IndexError, "(2, 0)"),
        ]
        for what, call, exc, words in cases:
            with self.subTest(what):
                with self.assertRaises(exc) as caught:
                    call()
                self.assertIn(words, str(caught.exception))

    def test_attribute_errors(self):
        cv = textmode.Canvas(2, 2)
        with self.assertRaises(ValueError):
            cv.dither = "sometimes"
        with self.assertRaises(AttributeError):
            del cv.sample
        with self.assertRaises(AttributeError):
            cv.columns = 3
        self.assertEqual(cv.dither, "ordered4")  # unchanged by the failed assignment


if __name__ == "__main__":
    unittest.main()
