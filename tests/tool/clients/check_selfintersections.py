#!/usr/bin/env python3
"""Meshes the shipped example's box at n^3 cubes into the default welded PLY
and asks MeshLab (pymeshlab) for its self-intersecting faces, as a user
checking a print would: there must be none, nor any face on a non-manifold
edge.

    check_selfintersections.py <tool> <work folder> <example.inp> n [n ...] [-- tool options]

Exits 77 (skipped) without pymeshlab.
"""
import os
import re
import subprocess
import sys

try:
    import pymeshlab
except ImportError:
    print("check_selfintersections skipped: pymeshlab is not installed")
    sys.exit(77)


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    tool, work, example = os.path.abspath(args[0]), args[1], args[2]
    sizes = [int(n) for n in args[3:]]
    os.makedirs(work, exist_ok=True)
    with open(example) as f:
        text = f.read()
    bad = []
    for n in sizes:
        inp = os.path.join(work, "bulb%d.inp" % n)
        with open(inp, "w") as f:
            f.write(re.sub(r"(?m)^(N[xyz])\s*=.*$", lambda m: "%s = %d" % (m.group(1), n), text))
        ply = os.path.join(work, "bulb%d.ply" % n)
        r = subprocess.run([tool, inp, ply] + extra, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit("tool failed at %d^3:\n%s%s" % (n, r.stdout, r.stderr))
        ms = pymeshlab.MeshSet()
        ms.load_new_mesh(ply)
        m = ms.current_mesh()
        ms.compute_selection_by_self_intersections_per_face()
        crossing = m.selected_face_number()
        ms.set_selection_none()
        ms.compute_selection_by_non_manifold_edges_per_face()
        nonmanifold = m.selected_face_number()
        print("%d^3%s: %d vertices, %d faces; MeshLab: %d self-intersecting faces, %d faces on non-manifold edges"
              % (n, " " + " ".join(extra) if extra else "", m.vertex_number(), m.face_number(), crossing,
                 nonmanifold))
        if crossing or nonmanifold:
            bad.append(n)
        os.remove(ply)
    if bad:
        sys.exit("check_selfintersections: MeshLab finds faults at %s" % ", ".join("%d^3" % n for n in bad))
    print("check_selfintersections: no self-intersecting face")


if __name__ == "__main__":
    main()
