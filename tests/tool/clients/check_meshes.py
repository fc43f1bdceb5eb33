#!/usr/bin/env python3
"""Reads the tool's meshes the way their users' programs do (trimesh,
numpy-stl) and checks what those programs need: closed, consistently wound,
outward indexed meshes with the same counts in PLY, OBJ and 3MF; a binary
STL with the ASCII file's facets; a refined binary STL that trimesh's own
vertex merge turns back into a closed solid.

    check_meshes.py <tool> <work folder> [grid ...]
"""
import os
import subprocess
import sys

import numpy as np
import trimesh
from stl import mesh as npstl


def run(tool, work, *args):
    r = subprocess.run([tool, *args], cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("tool failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))


def check_indexed(path):
    m = trimesh.load(path, force="mesh", process=False)
    assert m.is_watertight, "%s: not watertight" % path
    assert m.is_winding_consistent, "%s: winding not consistent" % path
    assert m.volume > 0, "%s: volume %g not positive" % (path, m.volume)
    return len(m.vertices), len(m.faces)


def main():
    tool, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    grids = [int(g) for g in sys.argv[3:]] or [32]
    os.makedirs(work, exist_ok=True)
    for n in grids:
        inp = os.path.join(work, "g%d.inp" % n)
        with open(inp, "w") as f:
            f.write("Nx = %d\nNy = %d\nNz = %d\n" % (n, n, n))
        base = "g%d" % n
        for ext in ("ply", "obj", "3mf"):
            run(tool, work, inp, "%s.%s" % (base, ext))
        counts = {ext: check_indexed(os.path.join(work, "%s.%s" % (base, ext))) for ext in ("ply", "obj", "3mf")}
        assert len(set(counts.values())) == 1, "counts differ: %r" % counts
        print("%d^3: PLY, OBJ, 3MF watertight, winding-consistent, positive volume; %d vertices, %d faces"
              % ((n,) + counts["ply"]))

        run(tool, work, inp, base + "_a.stl")
        run(tool, work, inp, base + "_b.stl", "--format", "binary-stl")
        a = npstl.Mesh.from_file(os.path.join(work, base + "_a.stl"))
        b = npstl.Mesh.from_file(os.path.join(work, base + "_b.stl"))
        assert a.vectors.shape == b.vectors.shape, "facet counts differ"
        # The ASCII file prints six significant digits of the same floats.
        assert np.allclose(a.vectors, b.vectors, rtol=6e-6, atol=1e-30), "vertices differ"
        assert np.allclose(a.normals, b.normals, rtol=6e-6, atol=1e-6), "normals differ"
        print("%d^3: binary STL holds the ASCII file's %d facets" % (n, len(a.vectors)))

        run(tool, work, inp, base + "_r.stl", "--format", "binary-stl", "--refine", "8", "--boundary", "closed")
        r = trimesh.load(os.path.join(work, base + "_r.stl"))  # merges equal vertices
        assert r.is_watertight and r.is_winding_consistent and r.volume > 0, "refined STL not closed after merge"
        print("%d^3: refined binary STL merges to a closed solid of %d faces" % (n, len(r.faces)))
    print("check_meshes: all good")


if __name__ == "__main__":
    main()
