#!/usr/bin/env python3
"""Opens the tool's viewer page in headless Chromium (WebGL on SwiftShader)
and looks at the screenshot: the page says it shows the model, the mesh
covers a good part of the window, and it is drawn in the colour map's many
hues, where the same page without --color shows one. Exits 77 (skipped)
when no Chromium is found.

usage: viewer_render.py TOOL [SCREENSHOT_TO_KEEP.png]
"""
import colorsys
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_svg_render import SKIP, fail, find_chromium, read_png  # noqa: E402

W, H = 800, 600
BACKGROUND = (0x1C, 0x20, 0x28)


def chromium_args(chromium, profile):
    return [chromium, "--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-sandbox",
            "--hide-scrollbars", "--force-device-scale-factor=1", "--user-data-dir=" + profile,
            "--window-size=%d,%d" % (W, H), "--virtual-time-budget=20000"]


def look(chromium, d, page):
    """(DOM text, screenshot rows) of the page."""
    url = "file://" + page
    dom = subprocess.run(chromium_args(chromium, os.path.join(d, "p1")) + ["--dump-dom", url],
                         capture_output=True, text=True, timeout=180)
    shot = os.path.join(d, os.path.basename(page) + ".png")
    r = subprocess.run(chromium_args(chromium, os.path.join(d, "p2")) + ["--screenshot=" + shot, url],
                       capture_output=True, text=True, timeout=180)
    if not os.path.exists(shot):
        fail("chromium wrote no screenshot of %s (status %d)\n%s" % (page, r.returncode, r.stderr[-2000:]))
    w, h, px = read_png(shot)
    if (w, h) != (W, H):
        fail("screenshot is %dx%d, the window %dx%d" % (w, h, W, H))
    return dom.stdout, px, shot


def hues(px):
    """(mesh pixels, share of them that are coloured, hue bins of 30 degrees
    holding at least 3% of the mesh)."""
    mesh, coloured, bins = 0, 0, [0] * 12
    # The window but for the parameters' box (top left) and the scale bar
    # and hint (bottom).
    for y in range(0, H - 60, 2):
        for x in range(0, W, 2):
            if x < 380 and y < 215:
                continue
            p = px[y][x]
            if max(abs(a - b) for a, b in zip(p, BACKGROUND)) <= 12:
                continue
            mesh += 1
            hh, ss, vv = colorsys.rgb_to_hsv(*(c / 255.0 for c in p))
            if ss > 0.25 and vv > 0.12:
                coloured += 1
                bins[int(hh * 12) % 12] += 1
    wide = sum(1 for b in bins if mesh and b >= 0.03 * mesh)
    return mesh, (coloured / mesh if mesh else 0.0), wide


def main():
    tool = os.path.abspath(sys.argv[1])
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    chromium = find_chromium()
    if chromium is None:
        print("skipped: no headless Chromium (chromium) on PATH to open the viewer page")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="vyn_viewer_") as d:
        with open(os.path.join(d, "g.inp"), "w") as f:
            f.write("Nx = 40\nNy = 40\nNz = 40\n")
        for name, extra in (("colour.html", ["--color", "trap", "--normals"]), ("plain.html", [])):
            p = subprocess.run([tool, "g.inp", name, "--size-mm", "60", "--threads", "2"] + extra, cwd=d,
                               capture_output=True, text=True, timeout=300)
            if p.returncode != 0:
                fail("%s: exit status %d\n%s%s" % (name, p.returncode, p.stdout, p.stderr))

        dom, px, shot = look(chromium, d, os.path.join(d, "colour.html"))
        if 'data-state="shown"' not in dom:
            state = dom[dom.find("<body"):dom.find("<body") + 80] if "<body" in dom else dom[:300]
            fail("the page did not show the model: %s" % state)
        if "mm</div>" not in dom:
            fail("no scale bar label in millimetres")
        mesh, share, wide = hues(px)
        total = len(range(0, H - 60, 2)) * len(range(0, W, 2))
        if mesh < 0.08 * total:
            fail("the mesh covers %d of %d sampled pixels" % (mesh, total))
        if share < 0.6 or wide < 3:
            fail("the mesh is not drawn in colour: %.0f%% coloured pixels, %d hues" % (100 * share, wide))
        if keep:
            shutil.copyfile(shot, keep)

        _, plain_px, _ = look(chromium, d, os.path.join(d, "plain.html"))
        _, _, plain_wide = hues(plain_px)
        if plain_wide >= wide:
            fail("the page without --color shows as many hues (%d) as the coloured one (%d)" % (plain_wide, wide))
    print("viewer page: rendered by %s; the mesh covers %.0f%% of the window, %.0f%% of it coloured, %d hues "
          "(%d without --color)" % (chromium, 100.0 * mesh / total, 100 * share, wide, plain_wide))


if __name__ == "__main__":
    main()
