#!/usr/bin/env python3
"""Renders a short scan's SVG plot in headless Chromium and looks at the
screenshot: every marker not covered by a later one shows its series' colour
at its centre, the frame is drawn where the SVG puts it, and the page
around the plot is white. Exits 77 (skipped) when no Chromium is found.

usage: scan_svg_render.py TOOL
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.dom.minidom
import zlib

SKIP = 77


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG: " + path)
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                fail("unexpected PNG format: depth %d colour type %d interlace %d" % (depth, colour, interlace))
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def hex_colour(s):
    s = s.lstrip("#")
    return tuple(int(s[i:i + 2], 16) for i in (0, 2, 4))


def near(a, b, tol=40):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome", "chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    tool = os.path.abspath(sys.argv[1])
    chromium = find_chromium()
    if chromium is None:
        print("skipped: no headless Chromium (chromium) on PATH to render the scan's plot")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="vyn_scanrender_") as d:
        p = subprocess.run([tool, "--scan", "s", "--scan-iterations", "4,16", "--scan-sizes", "6,12,24",
                            "--threads", "2"], cwd=d, capture_output=True, text=True, timeout=300)
        if p.returncode != 0:
            fail("scan exit status %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
        svg_path = os.path.join(d, "s.svg")
        dom = xml.dom.minidom.parse(svg_path)
        root = dom.documentElement
        W, H = int(float(root.getAttribute("width"))), int(float(root.getAttribute("height")))
        shot = os.path.join(d, "shot.png")
        cmd = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--force-device-scale-factor=1", "--user-data-dir=" + os.path.join(d, "profile"),
               "--window-size=%d,%d" % (W, H), "--screenshot=" + shot, "file://" + svg_path]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
        if not os.path.exists(shot):
            fail("chromium wrote no screenshot (status %d)\n%s" % (r.returncode, r.stderr[-2000:]))
        w, h, px = read_png(shot)
        if (w, h) != (W, H):
            fail("screenshot is %dx%d, the plot %dx%d" % (w, h, W, H))

        markers = [c for c in dom.getElementsByTagName("circle") if c.getAttribute("class") == "marker"]
        if len(markers) != 6:
            fail("%d markers" % len(markers))
        checked = 0
        for i, m in enumerate(markers):
            cx, cy = float(m.getAttribute("cx")), float(m.getAttribute("cy"))
            rad = float(m.getAttribute("r"))
            covered = any((float(o.getAttribute("cx")) - cx) ** 2 + (float(o.getAttribute("cy")) - cy) ** 2
                          < (2 * rad) ** 2 for o in markers[i + 1:])
            if covered:
                continue
            got = px[int(round(cy))][int(round(cx))]
            want = hex_colour(m.getAttribute("fill"))
            if not near(got, want):
                fail("marker %s/%s at (%.1f, %.1f): pixel %r, expected %r" % (
                    m.getAttribute("data-iterations"), m.getAttribute("data-n"), cx, cy, got, want))
            checked += 1
        if checked < 3:
            fail("only %d markers stand free of others" % checked)

        frame = [e for e in dom.getElementsByTagName("rect") if e.getAttribute("class") == "frame"][0]
        fx, fy = float(frame.getAttribute("x")), float(frame.getAttribute("y"))
        fw, fh = float(frame.getAttribute("width")), float(frame.getAttribute("height"))
        # Half-pixel lines spread over two rows: one of them is dark.
        mid_x = int(fx + fw * 0.37)
        column = [px[y][mid_x] for y in (int(fy + fh) - 1, int(fy + fh), int(fy + fh) + 1)]
        if not any(max(c) < 140 for c in column):
            fail("no frame line at the bottom edge: %r" % column)
        for x, y in ((2, 2), (W - 3, H - 3), (int(fx + 3), int(fy + fh + 60))):
            if not near(px[y][x], (255, 255, 255), 8):
                fail("background at (%d, %d) is %r" % (x, y, px[y][x]))
        fits = [l for l in dom.getElementsByTagName("line") if l.getAttribute("class") == "fit"]
        if len(fits) != 2:
            fail("%d fitted lines" % len(fits))
    print("scan plot: rendered by %s, %d markers at their places in their colours" % (chromium, checked))


if __name__ == "__main__":
    main()
