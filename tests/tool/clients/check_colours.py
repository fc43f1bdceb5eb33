#!/usr/bin/env python3
"""Reads the tool's coloured meshes with normals the way renderers' and
users' programs do (trimesh for PLY, OBJ and GLB, pygltflib for the GLB's
own structure) and checks what they need: more than one colour on the
default field, the same colours in every format, unit normals that point
out of the solid, and a GLB whose accessors state the true counts and
bounds in metres.

    check_colours.py <tool> <work folder> [grid]
"""
import json
import os
import struct
import subprocess
import sys

import numpy as np
import pygltflib
import trimesh


def run(tool, work, *args):
    r = subprocess.run([tool, *args], cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("tool failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r


def own_normals(vertices, faces):
    """Area-weighted vertex normals from the faces as trimesh sees them
    (its face normals follow the winding, which trimesh finds outward:
    positive volume)."""
    m = trimesh.Trimesh(vertices=vertices, faces=faces, process=False)
    assert m.is_winding_consistent and m.volume > 0, "the faces do not wind outward"
    acc = np.zeros_like(vertices, dtype=np.float64)
    w = m.face_normals * m.area_faces[:, None]
    for k in range(3):
        np.add.at(acc, faces[:, k], w)
    return acc


def check_normals(name, vertices, faces, normals):
    normals = np.asarray(normals, dtype=np.float64)
    assert normals.shape == vertices.shape, "%s: %r normals for %r vertices" % (name, normals.shape, vertices.shape)
    length = np.linalg.norm(normals, axis=1)
    assert np.all(np.abs(length - 1) < 1e-5), "%s: normals not of unit length (%g .. %g)" % (name, length.min(), length.max())
    ref = own_normals(vertices, faces)
    outward = np.mean(np.einsum("ij,ij->i", normals, ref) > 0)
    assert outward >= 0.99, "%s: only %.2f%% of the normals point out of the solid" % (name, 100 * outward)
    return outward


def check_colours(name, colours):
    c = np.asarray(colours)[:, :3]
    distinct = len(np.unique(c, axis=0))
    assert distinct > 1, "%s: one colour only" % name
    return c, distinct


def glb_json_and_bin(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, length = struct.unpack("<III", data[:12])
    assert magic == 0x46546C67 and version == 2, "not a glTF 2.0 binary"
    assert length == len(data), "the header's length %d is not the file's %d" % (length, len(data))
    jl, jt = struct.unpack("<II", data[12:20])
    assert jt == 0x4E4F534A and jl % 4 == 0, "the first chunk is not a padded JSON chunk"
    doc = json.loads(data[20:20 + jl])
    bl, bt = struct.unpack("<II", data[20 + jl:28 + jl])
    assert bt == 0x004E4942 and bl % 4 == 0, "the second chunk is not a padded BIN chunk"
    return doc, data[28 + jl:28 + jl + bl]


def check_glb(path, ply):
    """pygltflib's view of the file: counts, types, bounds."""
    g = pygltflib.GLTF2().load(path)
    blob = g.binary_blob()
    prim = g.meshes[0].primitives[0]
    acc = {k: g.accessors[getattr(prim.attributes, k)] for k in ("POSITION", "NORMAL", "COLOR_0")}
    ind = g.accessors[prim.indices]

    def array(a, dtype, width):
        v = g.bufferViews[a.bufferView]
        off = (v.byteOffset or 0) + (a.byteOffset or 0)
        return np.frombuffer(blob, dtype=dtype, count=a.count * width, offset=off).reshape(a.count, width)

    pos = array(acc["POSITION"], "<f4", 3)
    assert acc["POSITION"].count == len(ply.vertices), "POSITION count %d, PLY %d" % (acc["POSITION"].count, len(ply.vertices))
    assert ind.count == 3 * len(ply.faces), "index count %d, PLY faces %d" % (ind.count, len(ply.faces))
    assert ind.componentType == pygltflib.UNSIGNED_INT, "indices are not 32-bit"
    assert acc["COLOR_0"].componentType == pygltflib.UNSIGNED_BYTE and acc["COLOR_0"].normalized
    # The bounds are float32 values written as the shortest decimals that
    # read back as them.
    for key, got in (("min", pos.min(axis=0)), ("max", pos.max(axis=0))):
        stated = np.array(getattr(acc["POSITION"], key), dtype=np.float32)
        assert np.array_equal(stated, got), "POSITION %s %r, data %r" % (key, stated, got)
    # Metres: the PLY's millimetres times 0.001.
    assert np.allclose(pos, ply.vertices * 0.001, rtol=1e-6, atol=1e-9), "positions are not the PLY's in metres"
    idx = array(ind, "<u4", 1).reshape(-1, 3)
    assert np.array_equal(idx, ply.faces), "faces differ from the PLY's"
    nrm = array(acc["NORMAL"], "<f4", 3)
    col = array(acc["COLOR_0"], "u1", 4)
    assert np.all(col[:, 3] == 255), "colours are not opaque"
    return pos, nrm, col


def main():
    tool, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    os.makedirs(work, exist_ok=True)
    inp = os.path.join(work, "c%d.inp" % n)
    with open(inp, "w") as f:
        f.write("Nx = %d\nNy = %d\nNz = %d\n" % (n, n, n))
    common = ["--color", "trap", "--normals", "--size-mm", "60"]
    for ext in ("ply", "obj", "glb"):
        run(tool, work, inp, "c.%s" % ext, *common)
    path = lambda ext: os.path.join(work, "c." + ext)

    ply = trimesh.load(path("ply"), process=False)
    obj = trimesh.load(path("obj"), process=False)
    scene = trimesh.load(path("glb"), process=False)
    glb = list(scene.geometry.values())[0]
    assert len(ply.vertices) == len(obj.vertices) == len(glb.vertices), "vertex counts differ"
    assert np.array_equal(ply.faces, obj.faces) and np.array_equal(ply.faces, glb.faces), "faces differ"

    c_ply, distinct = check_colours("PLY", ply.visual.vertex_colors)
    c_obj, _ = check_colours("OBJ", obj.visual.vertex_colors)
    # The GLB has a material beside its vertex colours, so trimesh keeps
    # them as a vertex attribute of its texture visual.
    glb_colours = glb.visual.vertex_attributes["color"] if hasattr(glb.visual, "vertex_attributes") and \
        "color" in glb.visual.vertex_attributes else glb.visual.vertex_colors
    c_glb, _ = check_colours("GLB", glb_colours)
    assert np.array_equal(c_ply, c_obj), "OBJ colours differ from the PLY's"
    assert np.array_equal(c_ply, c_glb), "GLB colours differ from the PLY's"

    out = [check_normals(name, m.vertices, m.faces, m.vertex_normals) for name, m in
           (("PLY", ply), ("OBJ", obj), ("GLB", glb))]
    pos, nrm, col = check_glb(path("glb"), ply)
    check_normals("GLB as pygltflib reads it", pos.astype(np.float64), ply.faces, nrm)
    assert np.array_equal(col[:, :3], c_ply), "pygltflib's colours differ"
    doc, _ = glb_json_and_bin(path("glb"))
    assert doc["asset"]["version"] == "2.0"
    # --size-mm 60: the mesh's largest extent is 0.06 m.
    extent = pos.max(axis=0) - pos.min(axis=0)
    assert abs(extent.max() - 0.06) < 1e-6, "the model is %r m across" % (extent,)
    print("%d^3: PLY, OBJ and GLB hold %d vertices, %d distinct colours, unit normals "
          "(%.2f%% / %.2f%% / %.2f%% outward); the GLB's accessors and bounds are right, %.4f m across"
          % (n, len(ply.vertices), distinct, 100 * out[0], 100 * out[1], 100 * out[2], extent.max()))

    # The same mesh gives the same bytes, whatever the threads.
    run(tool, work, inp, "c2.glb", *common, "--threads", "1")
    run(tool, work, inp, "c2.ply", *common, "--threads", "3")
    for ext in ("glb", "ply"):
        with open(path(ext), "rb") as a, open(os.path.join(work, "c2." + ext), "rb") as b:
            assert a.read() == b.read(), "%s differs between thread counts" % ext
    print("check_colours: all good")


if __name__ == "__main__":
    main()
