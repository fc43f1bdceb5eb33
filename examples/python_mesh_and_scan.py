"""Meshes the bulb, checks the mesh with trimesh and plots a short area scan.

    python examples/python_mesh_and_scan.py [out.png]

Needs the module (pip install .), trimesh and matplotlib.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import trimesh  # noqa: E402

import vyncufracls  # noqa: E402

vertices, faces = vyncufracls.mesh(n=(64, 64, 64), refine=4)
m = trimesh.Trimesh(vertices, faces, process=False)
print(f"{len(faces)} faces, watertight {m.is_watertight}, winding consistent {m.is_winding_consistent}, "
      f"volume {m.volume:.4f}")

result = vyncufracls.scan(iterations=[8, 16], sizes=[16, 32, 64])
for it, fit in result["fit"].items():
    rows = [r for r in result["runs"] if r["iterations"] == it]
    plt.loglog([r["n"] for r in rows], [r["scaledarea"] for r in rows], "o-",
               label=f"{it} iterations: D = {fit['D']:.3f} ± {fit['D_error']:.3f}")
plt.xlabel("cubes a side")
plt.ylabel("area / cube edge²")
plt.legend()
plt.savefig(sys.argv[1] if len(sys.argv) > 1 else "scan.png", dpi=100)
