#!/usr/bin/python3
# fidelity.py -- how true each text renderer's pictures look in a real terminal: every tool's
# output is shown in an xterm (DejaVu Sans Mono 10) on a virtual X server, screenshotted, and
# compared with the picture resized to the same pixels: SSIM on luma and mean CIEDE2000, both
# after averaging screen and picture to 2 x 4 samples per cell. A drawing of thin lines also
# gets a line score (below). Writes a markdown table, one side-by-side PNG per picture and
# size, and the screenshots.
#
#   fidelity.py --viewer PATH [--out DIR] [--quick] [--tools ours,chafa,img2txt]
#
# Needs Xvfb, xterm, xwd, xwininfo, chafa, img2txt and Debian's python3-numpy, python3-pil and
# python3-skimage (the photos are scikit-image's samples).
#
# Line score: on the line drawing (2 px diagonals, black and coloured, on white) the samples
# where the picture is darker than its white ground, widened by one sample, form the line band.
# "lines" is the Pearson correlation of screen and picture luma over that band: 1 when the
# lines are drawn where they are and as dark, near 0 when they have vanished into the ground or
# into noise. "kept" is the lines' mean darkness on screen over the picture's (1.0: as dark).

import argparse
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw
from skimage import color, data, metrics

FONT = "DejaVu Sans Mono"
FONT_SIZE = "10"
SAMPLES_X, SAMPLES_Y = 2, 4  # samples per cell of the comparison

# ---- pictures ----------------------------------------------------------------------------


def gradient_picture():
    # Hue across, light to dark down, with a grey ramp along the bottom: smooth steps that
    # show banding and dither.
    w, h = 640, 400
    x = np.linspace(0, 1, w)[None, :].repeat(h, 0)
    y = np.linspace(0, 1, h)[:, None].repeat(w, 1)
    hsv = np.stack([x, np.clip(1.6 * y, 0, 1), np.clip(1.6 * (1 - y), 0, 1)], axis=2)
    rgb = color.hsv2rgb(hsv)
    rgb[int(h * 0.85):, :, :] = x[int(h * 0.85):, :, None]
    return (rgb * 255 + 0.5).astype(np.uint8)


def lines_picture():
    # 2 px lines on white: diagonals at several angles, a circle, a few coloured strokes.
    w, h = 640, 400
    im = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(im)
    for k in range(8):
        d.line([(20 + 70 * k, 20), (20 + 70 * k + 120, 380)], fill=(0, 0, 0), width=2)
    for k in range(5):
        d.line([(630, 30 + 60 * k), (330, 60 + 80 * k)], fill=(0, 0, 0), width=2)
    d.ellipse([60, 120, 260, 320], outline=(0, 0, 0), width=2)
    d.line([(0, 395), (640, 200)], fill=(200, 0, 0), width=2)
    d.line([(0, 200), (640, 395)], fill=(0, 0, 200), width=2)
    d.line([(330, 10), (630, 10)], fill=(0, 0, 0), width=2)
    d.line([(320, 0), (320, 400)], fill=(0, 120, 0), width=2)
    return np.asarray(im)


def pictures(names):
    makers = {
        "astronaut": data.astronaut,
        "chelsea": data.chelsea,
        "coffee": data.coffee,
        "rocket": data.rocket,
        "immunohistochemistry": data.immunohistochemistry,
        "gradient": gradient_picture,
        "lines": lines_picture,
    }
    return [(n, np.asarray(makers[n]())[:, :, :3]) for n in names]


# ---- the tools ---------------------------------------------------------------------------

def new_viewer(viewer):
    out = subprocess.run([viewer, "--help"], capture_output=True, text=True).stdout
    return "--depth" in out


# (tool, mode, depth, arguments before the size and file); {c} {r} are the cells.
def modes(viewer, tools, extra):
    m = []
    if "ours" in tools:
        v = shlex.quote(viewer)
        # Today's look: the density ramp in the console palette's 16 colours, sent as the
        # terminal's 16 and as their exact colours.
        old = " --depth 16 --symbols ramp --palette console" if new_viewer(viewer) else ""
        m += [
            ("ours", "ansi (ramp)", 16, v + " --size {c}x{r} --format ansi" + old),
            ("ours", "truecolour (ramp)", 16, v + " --size {c}x{r} --format truecolour" + old),
        ]
        m += [("ours", label, depth, v + " --size {c}x{r} " + args) for label, depth, args in extra]
    if "chafa" in tools:
        ch = "chafa -f symbols --stretch --animate off --polite on --size {c}x{r}"
        m += [
            ("chafa", "-c full", 24, ch + " -c full"),
            ("chafa", "-c 256", 256, ch + " -c 256"),
            ("chafa", "-c 16", 16, ch + " -c 16"),
            ("chafa", "-c 16 ascii", 16, ch + " -c 16 --symbols ascii"),
        ]
    if "img2txt" in tools:
        m += [("img2txt", "utf8", 16, "img2txt -W {c} -H {r} -f utf8")]
    return m


OUR_MODES = [
    ("24-bit", 24, "--depth 24"),
    ("256", 256, "--depth 256"),
    ("16", 16, "--depth 16"),
    ("16 xterm", 16, "--depth 16 --palette xterm"),
    ("16 ascii", 16, "--depth 16 --symbols ascii"),
]

# ---- the X server and the terminal -------------------------------------------------------


class Terminal:
    """One Xvfb and one xterm whose shell runs the job scripts written into a folder."""

    def __init__(self, work, cols, rows):
        self.work = work
        self.cols, self.rows = cols, rows
        self.jobs = os.path.join(work, "jobs")
        os.makedirs(self.jobs, exist_ok=True)
        rfd, wfd = os.pipe()
        # -displayfd picks a free display and writes its number.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(wfd)
        num = b""
        deadline = time.time() + 15
        while time.time() < deadline and not num.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                break
            num += chunk
        os.close(rfd)
        if not num.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + num.decode().strip()
        runner = os.path.join(work, "runner.sh")
        with open(runner, "w") as f:
            f.write(
                "n=0\n"
                "while :; do\n"
                "  j=%s/job.$n.sh\n"
                "  while [ ! -f $j.ready ]; do sleep 0.02; done\n"
                "  printf '\\033[0m\\033[?25l\\033[H\\033[2J\\033[3J'\n"
                "  sh $j\n"
                "  printf '\\033[?25l'\n"
                "  touch %s/done.$n\n"
                "  n=$((n+1))\n"
                "done\n" % (shlex.quote(self.jobs), shlex.quote(self.jobs)))
        env = dict(os.environ, COLORTERM="truecolor", TERM="xterm-256color")
        self.xterm = subprocess.Popen(
            ["xterm", "-display", self.display, "-geometry", "%dx%d" % (cols, rows + 1),
             "-fa", FONT, "-fs", FONT_SIZE, "-b", "0", "-bg", "black", "-fg", "white",
             "-title", "fidelity", "+sb", "-xrm", "XTerm*cursorBlink: false",
             "-e", "sh", runner],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.count = 0
        self.window = None
        deadline = time.time() + 15
        while time.time() < deadline and self.window is None:
            time.sleep(0.1)
            self.window = self._find_window()
            # Until the font is loaded the window may still have its first, tiny size.
            if self.window and self.window[1] < cols * 4:
                self.window = None
        if self.window is None:
            self.close()
            raise RuntimeError("no xterm window")
        wid, w, h = self.window
        self.cell_w, self.cell_h = w // cols, h // (rows + 1)

    def _find_window(self):
        out = subprocess.run(["xwininfo", "-display", self.display, "-name", "fidelity"],
                             capture_output=True, text=True).stdout
        wid = w = h = None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("xwininfo: Window id:"):
                wid = line.split()[3]
            elif line.startswith("Width:"):
                w = int(line.split()[1])
            elif line.startswith("Height:"):
                h = int(line.split()[1])
        return (wid, w, h) if wid and w and h else None

    def show(self, command):
        """Runs command in the terminal, waits until the screen stops changing; the screen."""
        n = self.count
        self.count += 1
        job = os.path.join(self.jobs, "job.%d.sh" % n)
        with open(job, "w") as f:
            f.write(command + "\n")
        open(job + ".ready", "w").close()
        done = os.path.join(self.jobs, "done.%d" % n)
        deadline = time.time() + 60
        while not os.path.exists(done):
            if time.time() > deadline or self.xterm.poll() is not None:
                raise RuntimeError("the terminal did not run: " + command)
            time.sleep(0.02)
        last = None
        for _ in range(40):
            time.sleep(0.15)
            shot = self.screenshot()
            if last is not None and np.array_equal(shot, last):
                return shot
            last = shot
        return last

    def screenshot(self):
        raw = subprocess.run(["xwd", "-display", self.display, "-id", self.window[0], "-silent", "-nobdrs"],
                             capture_output=True).stdout
        return read_xwd(raw)

    def close(self):
        for p in (self.xterm, self.xvfb):
            if p and p.poll() is None:
                os.killpg(p.pid, 15)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, 9)
                    p.wait()


def read_xwd(raw):
    # The XWD header: 25 big-endian 32-bit fields, then the window name, then the colour map.
    f = struct.unpack(">25I", raw[:100])
    header_size, width, height = f[0], f[4], f[5]
    byte_order, bpp, bytes_per_line, ncolors = f[7], f[11], f[12], f[19]
    masks = f[14:17]
    if bpp != 32:
        raise RuntimeError("xwd: %d bits per pixel" % bpp)
    start = header_size + 12 * ncolors
    px = np.frombuffer(raw, dtype="<u4" if byte_order == 0 else ">u4",
                       count=height * bytes_per_line // 4, offset=start)
    px = px.reshape(height, bytes_per_line // 4)[:, :width]
    out = np.zeros((height, width, 3), np.uint8)
    for c, m in enumerate(masks):
        shift = (m & -m).bit_length() - 1
        out[:, :, c] = (px & m) >> shift
    return out


# ---- the measures ------------------------------------------------------------------------


def samples(rgb, cols, rows):
    im = Image.fromarray(rgb)
    return np.asarray(im.resize((cols * SAMPLES_X, rows * SAMPLES_Y), Image.BOX)).astype(np.float64)


def luma(rgb):
    return rgb[:, :, 0] * 0.299 + rgb[:, :, 1] * 0.587 + rgb[:, :, 2] * 0.114


def measure(ref_s, shot_s):
    ssim = metrics.structural_similarity(luma(ref_s), luma(shot_s), data_range=255.0)
    de = color.deltaE_ciede2000(color.rgb2lab(ref_s / 255.0), color.rgb2lab(shot_s / 255.0))
    return ssim, float(de.mean())


def line_score(ref_s, shot_s):
    from scipy import ndimage
    ly, sy = luma(ref_s), luma(shot_s)
    dark = 255.0 - ly
    band = ndimage.binary_dilation(dark > 12.0, iterations=1)
    a, b = ly[band], sy[band]
    r = float(np.corrcoef(a, b)[0, 1]) if a.std() > 0 and b.std() > 0 else 0.0
    kept = float((255.0 - b).mean() / max(1e-6, (255.0 - a).mean()))
    return r, kept


# ---- the run -----------------------------------------------------------------------------


def time_command(command, runs):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, COLORTERM="truecolor", TERM="xterm-256color"))
        ms = (time.perf_counter() - t) * 1000
        best = ms if best is None else min(best, ms)
    return best


def side_by_side(path, ref, rows_of_shots, label_h=18):
    # rows_of_shots: [(label, [(caption, image)...])]; each row starts with the picture.
    h, w = ref.shape[:2]
    ncols = 1 + max(len(r[1]) for r in rows_of_shots)
    out = Image.new("RGB", (ncols * w + (ncols - 1) * 8, len(rows_of_shots) * (h + label_h + 8)),
                    (40, 40, 40))
    d = ImageDraw.Draw(out)
    for k, (label, shots) in enumerate(rows_of_shots):
        y = k * (h + label_h + 8)
        for j, (cap, img) in enumerate([("picture", ref)] + shots):
            x = j * (w + 8)
            d.text((x + 4, y + 3), cap if j else "picture (%s)" % label, fill=(255, 255, 255))
            out.paste(Image.fromarray(img), (x, y + label_h))
    out.save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--viewer", required=True, help="textmode-view to measure")
    ap.add_argument("--out", default="fidelity-out", help="folder of the table and pictures")
    ap.add_argument("--quick", action="store_true", help="a small subset (for CI)")
    ap.add_argument("--tools", default="ours,chafa,img2txt")
    ap.add_argument("--pictures", default=None, help="comma-separated picture names")
    ap.add_argument("--sizes", default=None, help="e.g. 80x40,160x50")
    ap.add_argument("--ours", action="append", default=None,
                    help="LABEL:DEPTH:ARGS, one of our modes (replaces the built-in list)")
    ap.add_argument("--runs", type=int, default=None, help="timed runs per command (best kept)")
    a = ap.parse_args()

    names = ["astronaut", "chelsea", "coffee", "rocket", "immunohistochemistry", "gradient", "lines"]
    sizes = [(80, 40), (160, 50)]
    runs = 3
    if a.quick:
        names, sizes, runs = ["chelsea", "gradient", "lines"], [(80, 40)], 1
    if a.pictures:
        names = a.pictures.split(",")
    if a.sizes:
        sizes = [tuple(int(v) for v in s.split("x")) for s in a.sizes.split(",")]
    if a.runs:
        runs = a.runs
    ours = OUR_MODES
    if a.ours:
        ours = []
        for entry in a.ours:
            label, depth, args = entry.split(":", 2)
            ours.append((label, int(depth), args))
    tools = a.tools.split(",")
    for prog in ["Xvfb", "xterm", "xwd", "xwininfo"] + [t for t in ("chafa", "img2txt") if t in tools]:
        if not shutil.which(prog):
            sys.exit("fidelity: needs %s" % prog)
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qm-fidelity-")
    pics = pictures(names)
    for name, rgb in pics:
        Image.fromarray(rgb).save(os.path.join(work, name + ".png"))
    table = []
    term = None
    try:
        cols_max = max(c for c, r in sizes)
        rows_max = max(r for c, r in sizes)
        term = Terminal(work, cols_max, rows_max)
        cw, chh = term.cell_w, term.cell_h
        print("fidelity: xterm cells %d x %d pixels on %s" % (cw, chh, term.display), flush=True)
        mlist = modes(a.viewer, tools, ours)
        for cols, rows in sizes:
            for name, rgb in pics:
                src = os.path.join(work, name + ".png")
                ref_full = np.asarray(Image.fromarray(rgb).resize((cols * cw, rows * chh), Image.LANCZOS))
                ref_s = samples(rgb, cols, rows)
                shots = {}
                for tool, mode, depth, cmd in mlist:
                    command = cmd.format(c=cols, r=rows) + " " + shlex.quote(src)
                    screen = term.show(command)
                    cell = screen[: rows * chh, : cols * cw]
                    shot_s = samples(cell, cols, rows)
                    ssim, de = measure(ref_s, shot_s)
                    lines = line_score(ref_s, shot_s) if name == "lines" else None
                    ms = time_command(command, runs)
                    shots[(tool, mode)] = cell
                    table.append(dict(picture=name, size="%dx%d" % (cols, rows), tool=tool, mode=mode,
                                      depth=depth, ssim=ssim, de=de, ms=ms, lines=lines))
                    print("%-20s %7s %-8s %-22s SSIM %.3f  dE %5.2f  %6.1f ms%s" % (
                        name, "%dx%d" % (cols, rows), tool, mode, ssim, de, ms,
                        "  lines r %.2f kept %.2f" % lines if lines else ""), flush=True)
                    Image.fromarray(cell).save(os.path.join(a.out, "shot-%s-%dx%d-%s-%s.png" % (
                        name, cols, rows, tool, mode.replace(" ", "_").replace("(", "").replace(")", ""))))
                # Side by side: per depth, the picture, our first mode of that depth, chafa's.
                rows_of = []
                for depth, chafa_mode in ((24, "-c full"), (256, "-c 256"), (16, "-c 16")):
                    row = []
                    for tool, mode, d, _ in mlist:
                        if tool == "ours" and d == depth and "ramp)" not in mode:
                            row.append(("ours " + mode, shots[(tool, mode)]))
                            break
                    if ("chafa", chafa_mode) in shots:
                        row.append(("chafa " + chafa_mode, shots[("chafa", chafa_mode)]))
                    if row:
                        rows_of.append(("%d" % depth, row))
                if rows_of:
                    side_by_side(os.path.join(a.out, "side-%s-%dx%d.png" % (name, cols, rows)),
                                 ref_full, rows_of)
    finally:
        if term:
            term.close()
        shutil.rmtree(work, ignore_errors=True)
    write_table(table, os.path.join(a.out, "fidelity.md"))


def write_table(table, path):
    lines = ["| picture | size | tool | mode | SSIM | ΔE2000 | ms | lines r / kept |",
             "|---|---|---|---|---|---|---|---|"]
    for t in table:
        lines.append("| %s | %s | %s | %s | %.3f | %.2f | %.1f | %s |" % (
            t["picture"], t["size"], t["tool"], t["mode"], t["ssim"], t["de"], t["ms"],
            "%.2f / %.2f" % t["lines"] if t["lines"] else ""))
    lines += ["", "Means over the pictures:", "",
              "| size | tool | mode | SSIM | ΔE2000 | ms | pictures |", "|---|---|---|---|---|---|---|"]
    keys = []
    for t in table:
        k = (t["size"], t["tool"], t["mode"])
        if k not in keys:
            keys.append(k)
    for k in keys:
        rows = [t for t in table if (t["size"], t["tool"], t["mode"]) == k]
        lines.append("| %s | %s | %s | %.3f | %.2f | %.1f | %d |" % (
            k[0], k[1], k[2], np.mean([t["ssim"] for t in rows]), np.mean([t["de"] for t in rows]),
            np.mean([t["ms"] for t in rows]), len(rows)))
    text = "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
