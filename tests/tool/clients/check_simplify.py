#!/usr/bin/env python3
"""Holds the tool's simplified meshes against the unsimplified one the way
their users' programs see them: trimesh reads them closed, consistently
wound and of positive volume, its closest points give the two-way deviation
(points on either surface to the other, the largest distance, in cells),
and pymeshlab's self-intersection selection finds no crossing face.

    check_simplify.py <tool> <work folder> [grid]

From 100^3 up only --simplify 0.25 is checked, without the distances
(trimesh's closest points take minutes on millions of faces).
"""
import os
import subprocess
import sys

import numpy as np
import pymeshlab
import trimesh


def run(tool, work, *args):
    r = subprocess.run([tool, *args], cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("tool failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r.stderr


def load(path):
    return trimesh.load(path, force="mesh", process=False)


def deviation(a, b, samples):
    """Largest distance from points of a (its vertices and samples on its
    faces) to the surface of b."""
    pts, _ = trimesh.sample.sample_surface(a, samples, seed=7)
    pts = np.vstack([pts, a.vertices])
    _, d, _ = trimesh.proximity.closest_point(b, pts)
    return float(d.max())


def crossing_faces(path):
    ms = pymeshlab.MeshSet()
    ms.load_new_mesh(path)
    ms.compute_selection_by_self_intersections_per_face()
    return ms.current_mesh().selected_face_number()


def main():
    tool, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 48
    os.makedirs(work, exist_ok=True)
    inp = os.path.join(work, "s%d.inp" % n)
    with open(inp, "w") as f:
        f.write("Nx = %d\nNy = %d\nNz = %d\n" % (n, n, n))
    cell = 2.4 / n  # the default box's side over n
    if n >= 100:
        run(tool, work, inp, "s.ply", "--simplify", "0.25")
        m = load(os.path.join(work, "s.ply"))
        assert m.is_watertight and m.is_winding_consistent and m.volume > 0, "%d^3: not closed" % n
        crossing = crossing_faces(os.path.join(work, "s.ply"))
        assert crossing == 0, "%d^3 --simplify 0.25: %d self-intersecting faces" % (n, crossing)
        print("%d^3 --simplify 0.25: %d faces, closed, no crossing face" % (n, len(m.faces)))
        print("check_simplify: all good")
        return
    run(tool, work, inp, "plain.ply")
    plain = load(os.path.join(work, "plain.ply"))
    # (options, kept fraction or None, deviation in cells, volume change)
    cases = [
        (["--simplify", "0.25"], 0.25, 2.0, 0.02),
        (["--simplify", "0.1"], 0.1, 3.0, 0.03),
        (["--simplify-error", repr(0.5 / n)], None, 0.75, 0.02),
    ]
    for opts, kept, most, vol in cases:
        out = os.path.join(work, "s.ply")
        err = run(tool, work, inp, "s.ply", *opts)
        assert "inputmain: simplification error at most" in err, err
        m = load(out)
        name = " ".join(opts)
        assert m.is_watertight, "%s: not watertight" % name
        assert m.is_winding_consistent, "%s: winding not consistent" % name
        assert m.volume > 0, "%s: volume %g" % (name, m.volume)
        assert abs(m.volume / plain.volume - 1) <= vol, "%s: volume %g against %g" % (name, m.volume, plain.volume)
        frac = len(m.faces) / len(plain.faces)
        if kept is not None:
            assert abs(frac - kept) <= 0.05 * kept, "%s: kept %.4f of the faces" % (name, frac)
        else:
            assert frac <= 0.5, "%s: kept %.4f of the faces" % (name, frac)
        dev = max(deviation(plain, m, 20000), deviation(m, plain, 20000)) / cell
        assert dev <= most, "%s: deviation %.2f cells, more than %g" % (name, dev, most)
        crossing = crossing_faces(out)
        assert crossing == 0, "%s: %d self-intersecting faces" % (name, crossing)
        print("%d^3 %s: %.2f%% of the faces, deviation %.2f cells, volume %+.2f%%, closed, no crossing face"
              % (n, name, 100 * frac, dev, 100 * (m.volume / plain.volume - 1)))
    # Millimetres and the other welded formats: the same simplification.
    run(tool, work, inp, "mm.obj", "--simplify", "0.25", "--size-mm", "60")
    mm = load(os.path.join(work, "mm.obj"))
    assert mm.is_watertight and mm.is_winding_consistent and mm.volume > 0, "OBJ in mm not closed"
    assert abs(len(mm.faces) / len(plain.faces) - 0.25) <= 0.0125, "OBJ in mm: %d faces" % len(mm.faces)
    print("check_simplify: all good")


if __name__ == "__main__":
    main()
