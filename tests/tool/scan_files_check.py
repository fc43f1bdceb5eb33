#!/usr/bin/env python3
"""Reads a short scan's three files the way their readers do: the CSV with
the csv module, the JSON with the json module, the SVG with an XML parser;
checks that they agree with each other and with the printed lines, and fits
the CSV again here to check the JSON's slopes and errors.

usage: scan_files_check.py TOOL
"""
import csv
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.dom.minidom

ITERATIONS = [8, 16]
SIZES = [8, 16, 24]
HEADER = ["iterations", "n", "cube_edge", "area", "scaledarea", "processor_ms", "wall_ms"]


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def f32(x):
    """The single-precision number the tool holds for a shortest float text."""
    return struct.unpack("f", struct.pack("f", x))[0]


def fit(points):
    """Least squares of ln(scaledarea) on ln(n): slope, its standard error."""
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(s) for _, s in points]
    k = len(xs)
    xbar, ybar = sum(xs) / k, sum(ys) / k
    sxx = sum((x - xbar) ** 2 for x in xs)
    slope = sum((x - xbar) * (y - ybar) for x, y in zip(xs, ys)) / sxx
    a = ybar - slope * xbar
    ssr = sum((y - a - slope * x) ** 2 for x, y in zip(xs, ys))
    return slope, math.sqrt(ssr / (k - 2) / sxx)


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="vyn_scanfiles_") as d:
        cmd = [tool, "--scan", "s", "--scan-iterations", ",".join(map(str, ITERATIONS)),
               "--scan-sizes", ",".join(map(str, SIZES)), "--threads", "2"]
        p = subprocess.run(cmd, cwd=d, capture_output=True, text=True, timeout=300)
        check(p.returncode == 0, "scan exit status %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
        printed = [l for l in p.stdout.splitlines()[1:] if l]
        check(len(printed) == len(ITERATIONS) * len(SIZES), "printed lines:\n" + p.stdout)

        # CSV
        with open(os.path.join(d, "s.csv"), newline="") as f:
            rows = list(csv.reader(f))
        check(rows[0] == HEADER, "CSV header %r" % rows[0])
        rows = rows[1:]
        check(len(rows) == len(printed), "CSV rows %d" % len(rows))
        table = []
        for row, line in zip(rows, printed):
            check(len(row) == len(HEADER), "CSV row %r" % row)
            r = dict(zip(HEADER, row))
            it, n = int(r["iterations"]), int(r["n"])
            vals = {k: float(r[k]) for k in HEADER[2:]}
            fields = line.split(",")
            check(fields[0] == str(it) and fields[1] == str(n), "line %r vs row %r" % (line, row))
            check(fields[3] == "%1.6g" % f32(vals["area"]), "area %r vs %r" % (line, row))
            check(fields[4] == "%1.6g" % f32(vals["scaledarea"]), "scaled area %r vs %r" % (line, row))
            check(math.isclose(vals["cube_edge"], 2.4 / n, rel_tol=1e-6), "edge %r" % row)
            check(math.isclose(vals["scaledarea"], vals["area"] / vals["cube_edge"] ** 2, rel_tol=1e-5),
                  "scaled area %r" % row)
            check(vals["processor_ms"] >= 0 and vals["wall_ms"] >= 0, "times %r" % row)
            table.append((it, n, vals))
        check([(t[0], t[1]) for t in table] == [(i, n) for i in ITERATIONS for n in SIZES], "run order")

        # JSON
        with open(os.path.join(d, "s.json")) as f:
            doc = json.load(f)
        check(doc["box"] == {"min": [-1.2, -1.2, -1.2], "max": [1.2, 1.2, 1.2]}, "box %r" % doc["box"])
        check(doc["threshold"] == 2 and doc["escape_radius"] == 10, "field values")
        check(doc["iterations"] == ITERATIONS and doc["sizes"] == SIZES, "lists")
        check(len(doc["runs"]) == len(table), "JSON runs")
        for run, (it, n, vals) in zip(doc["runs"], table):
            check(run["iterations"] == it and run["n"] == n, "JSON run %r" % run)
            for k in ("cube_edge", "area", "scaledarea"):
                check(run[k] == vals[k], "JSON %s %r vs CSV %r" % (k, run[k], vals[k]))
        check([f["iterations"] for f in doc["fits"]] == ITERATIONS, "fits")
        for fj in doc["fits"]:
            pts = [(n, f32(v["scaledarea"])) for it, n, v in table if it == fj["iterations"]]
            slope, se = fit(pts)
            check(fj["points"] == len(pts), "points %r" % fj)
            check(math.isclose(fj["slope"], slope, rel_tol=1e-9), "slope %r vs %r" % (fj["slope"], slope))
            check(math.isclose(fj["slope_stderr"], se, rel_tol=1e-6, abs_tol=1e-12),
                  "error %r vs %r" % (fj["slope_stderr"], se))
            check(fj["D"] == fj["slope"] and fj["D_stderr"] == fj["slope_stderr"], "D %r" % fj)
            check(1.5 < fj["D"] < 3.0, "D out of range %r" % fj["D"])
            local = fj["local_slopes"]
            check([(l["n_from"], l["n_to"]) for l in local] == list(zip(SIZES, SIZES[1:])), "local %r" % local)
            for l, (a, b) in zip(local, zip(pts, pts[1:])):
                want = math.log(b[1] / a[1]) / math.log(b[0] / a[0])
                check(math.isclose(l["slope"], want, rel_tol=1e-9), "local slope %r vs %r" % (l, want))

        # SVG
        dom = xml.dom.minidom.parse(os.path.join(d, "s.svg"))
        svg = dom.documentElement
        check(svg.tagName == "svg" and svg.getAttribute("xmlns") == "http://www.w3.org/2000/svg", "root")
        check(float(svg.getAttribute("width")) > 0 and float(svg.getAttribute("height")) > 0, "size")
        markers = [c for c in dom.getElementsByTagName("circle") if c.getAttribute("class") == "marker"]
        check(len(markers) == len(table), "markers %d" % len(markers))
        for it in ITERATIONS:
            ms = [m for m in markers if m.getAttribute("data-iterations") == str(it)]
            xs = [float(m.getAttribute("cx")) for m in ms]
            ys = [float(m.getAttribute("cy")) for m in ms]
            # Larger grids to the right; a rising area further up.
            check(xs == sorted(xs) and len(set(xs)) == len(xs), "x order %r" % xs)
            check(ys == sorted(ys, reverse=True), "y order %r" % ys)
            check(len({m.getAttribute("fill") for m in ms}) == 1, "one colour per series")
        fits = [l for l in dom.getElementsByTagName("line") if l.getAttribute("class") == "fit"]
        check(len(fits) == len(ITERATIONS), "fitted lines %d" % len(fits))
        text = " ".join(t.firstChild.data for t in dom.getElementsByTagName("text") if t.firstChild)
        check("power-8 bulb" in text and "box (-1.2, -1.2, -1.2) to (1.2, 1.2, 1.2)" in text, "title: " + text)
        for fj in doc["fits"]:
            want = "%d iterations: D = %.4g \u00b1 %.2g" % (fj["iterations"], fj["D"], fj["D_stderr"])
            check(want in text, "legend lacks %r: %s" % (want, text))
        check(re.search(r"cubes a side", text) and re.search(r"scaled area", text), "axis labels")
    print("scan files: CSV, JSON and SVG read back and agree")


if __name__ == "__main__":
    main()
