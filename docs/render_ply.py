#!/usr/bin/env python3
"""Renders a binary PLY of the tool as a small flat-shaded grey PNG (an
orthographic view along -z with a z-buffer), with numpy alone, for the
README's pictures.

    render_ply.py in.ply out.png [size]
"""
import struct
import sys
import zlib

import numpy as np


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    head = data[:end].decode().split("\n")
    nv = int(next(l for l in head if l.startswith("element vertex")).split()[2])
    nf = int(next(l for l in head if l.startswith("element face")).split()[2])
    v = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3).astype(np.float64)
    f = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("i", "<i4", 3)]), count=nf, offset=end + 12 * nv)["i"]
    return v, f


def write_png(path, img):
    h, w = img.shape
    raw = b"".join(b"\x00" + img[y].tobytes() for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    v, f = read_ply(sys.argv[1])
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 320
    # A view from above and aside: rotate about x, then y.
    a, b = np.radians(-35.0), np.radians(30.0)
    rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    p = v @ (ry @ rx).T
    lo, hi = p[:, :2].min(0), p[:, :2].max(0)
    s = (size - 8) / (hi - lo).max()
    xy = (p[:, :2] - lo) * s + 4
    tri = p[f]
    n = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    n /= np.maximum(np.linalg.norm(n, axis=1, keepdims=True), 1e-30)
    light = np.array([0.3, 0.5, 0.8]) / np.linalg.norm([0.3, 0.5, 0.8])
    shade = np.abs(n @ light) * 0.8 + 0.2  # both sides: slivers show as they are
    zbuf = np.full((size, size), -np.inf)
    img = np.full((size, size), 255, dtype=np.uint8)
    t2 = xy[f]
    for k in range(len(f)):
        (x0, y0), (x1, y1), (x2, y2) = t2[k]
        xa, xb = int(max(0, np.floor(min(x0, x1, x2)))), int(min(size - 1, np.ceil(max(x0, x1, x2))))
        ya, yb = int(max(0, np.floor(min(y0, y1, y2)))), int(min(size - 1, np.ceil(max(y0, y1, y2))))
        X, Y = np.meshgrid(np.arange(xa, xb + 1) + 0.5, np.arange(ya, yb + 1) + 0.5)
        d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2)
        if d == 0:
            continue
        w0 = ((y1 - y2) * (X - x2) + (x2 - x1) * (Y - y2)) / d
        w1 = ((y2 - y0) * (X - x2) + (x0 - x2) * (Y - y2)) / d
        w2 = 1 - w0 - w1
        # Within half a pixel of the triangle, so that slivers thinner than
        # a pixel still cover what they cover.
        l0, l1, l2 = np.hypot(x1 - x2, y1 - y2), np.hypot(x2 - x0, y2 - y0), np.hypot(x0 - x1, y0 - y1)
        ad = abs(d)
        inside = (w0 * ad >= -0.5 * l0) & (w1 * ad >= -0.5 * l1) & (w2 * ad >= -0.5 * l2)
        z = w0 * tri[k, 0, 2] + w1 * tri[k, 1, 2] + w2 * tri[k, 2, 2]
        sub = zbuf[ya:yb + 1, xa:xb + 1]
        take = inside & (z > sub)
        sub[take] = z[take]
        img[ya:yb + 1, xa:xb + 1][take] = int(255 * shade[k])
    write_png(sys.argv[2], img[::-1])


if __name__ == "__main__":
    main()
