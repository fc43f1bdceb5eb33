"""Per-vertex colours and normals of mesh(): the tool's PLY attributes, bit
for bit, and the plain (vertices, faces) pair when neither is asked for."""
import os
import subprocess
import textwrap

import numpy as np
import pytest

import vyncufracls

TOOL = os.environ.get("VYN_TOOL")
SMALL = dict(n=(12, 10, 14), fractaliter=16)

PLY_TYPES = {"char": "i1", "uchar": "u1", "short": "<i2", "ushort": "<u2", "int": "<i4", "uint": "<u4",
             "float": "<f4", "double": "<f8"}


def ply_vertices(path):
    """The vertex element of a binary little-endian PLY as a numpy record array."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert "format binary_little_endian 1.0" in header
    fields, count, in_vertex = [], 0, False
    for line in header:
        words = line.split()
        if words[:2] == ["element", "vertex"]:
            count, in_vertex = int(words[2]), True
        elif words[:1] == ["element"]:
            in_vertex = False
        elif words[:1] == ["property"] and in_vertex:
            fields.append((words[2], PLY_TYPES[words[1]]))
    return np.frombuffer(data, dtype=np.dtype(fields), count=count, offset=end)


@pytest.mark.parametrize("kwargs", [dict(), dict(color="none"), dict(normals=False, palette="magma")])
def test_without_colours_or_normals_mesh_is_the_plain_pair(kwargs):
    plain = vyncufracls.mesh(**SMALL)
    result = vyncufracls.mesh(**SMALL, **kwargs)
    assert type(result) is tuple and len(result) == 2
    assert result[0].tobytes() == plain[0].tobytes() and result[1].tobytes() == plain[1].tobytes()


def test_colours_vary_over_the_default_field_and_come_as_bytes():
    m = vyncufracls.mesh(color="trap")
    assert isinstance(m, vyncufracls.Mesh) and m.normals is None
    assert m.colors.dtype == np.uint8 and m.colors.shape == m.vertices.shape
    assert len(np.unique(m.colors, axis=0)) > 10
    v, f, c, n = m  # it unpacks as a tuple too
    assert v is m.vertices and c is m.colors and n is None


def test_normals_are_unit_and_outward():
    m = vyncufracls.mesh(normals=True)
    assert m.colors is None
    assert m.normals.dtype == np.float32 and m.normals.shape == m.vertices.shape
    lengths = np.linalg.norm(m.normals.astype(np.float64), axis=1)
    assert np.allclose(lengths, 1.0, atol=1e-5)
    # Each face's corners' normals against the face's own (outward) normal,
    # weighted by the face's area: the rough surface has many slivers whose
    # own normals say little.
    v = m.vertices.astype(np.float64)
    tri = v[m.faces]
    face_normal = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    area = np.linalg.norm(face_normal, axis=1)
    agree = np.einsum("ij,ij->i", m.normals[m.faces].sum(axis=1), face_normal) > 0
    assert area[agree].sum() / area.sum() > 0.99
    # And mostly away from the solid's centroid.
    outward = np.einsum("ij,ij->i", m.normals, v - v.mean(axis=0)) > 0
    assert outward.mean() > 0.6


@pytest.mark.skipif(not TOOL, reason="VYN_TOOL names the tool to compare with")
@pytest.mark.parametrize("args,kwargs", [
    (["--color", "trap"], dict(color="trap")),
    (["--color", "escape", "--palette", "grey", "--normals"], dict(color="escape", palette="grey", normals=True)),
    (["--color", "height", "--color-axis", "z", "--palette", "magma", "--color-range", "-0.8,0.9"],
     dict(color="height", color_axis="z", palette="magma", color_range=(-0.8, 0.9))),
    (["--normals"], dict(normals=True)),
], ids=["trap", "escape_grey_normals", "height_z_magma_range", "normals"])
def test_colours_and_normals_are_the_tools_ply_attributes(tmp_path, args, kwargs):
    inp = tmp_path / "grid.inp"
    inp.write_text(textwrap.dedent("""\
        Nx = 12
        Ny = 10
        Nz = 14
        fractaliter = 16
        """))
    out = tmp_path / "out.ply"
    subprocess.run([TOOL, str(inp), str(out), "--quiet", "--refine", "0"] + args, check=True, capture_output=True)
    ply = ply_vertices(out)
    m = vyncufracls.mesh(**SMALL, **kwargs)
    assert len(ply) == len(m.vertices) > 0
    assert np.array_equal(np.stack([ply["x"], ply["y"], ply["z"]], axis=1), m.vertices)
    if "color" in kwargs:
        assert np.array_equal(np.stack([ply["red"], ply["green"], ply["blue"]], axis=1), m.colors)
    else:
        assert m.colors is None
    if kwargs.get("normals"):
        assert np.array_equal(np.stack([ply["nx"], ply["ny"], ply["nz"]], axis=1), m.normals)
    else:
        assert m.normals is None


def test_attributes_are_the_same_on_every_thread_count():
    a = vyncufracls.mesh(**SMALL, color="escape", normals=True, threads=1)
    b = vyncufracls.mesh(**SMALL, color="escape", normals=True, threads=3)
    assert all(x.tobytes() == y.tobytes() for x, y in zip(a, b))


@pytest.mark.parametrize("kwargs,error,text", [
    (dict(color="rainbow"), ValueError, "color takes trap, escape, height or none, not 'rainbow'"),
    (dict(color=1), TypeError, "color must be a string"),
    (dict(palette="jet"), ValueError, "palette takes viridis, magma or grey, not 'jet'"),
    (dict(color_axis="w"), ValueError, "color_axis takes x, y or z, not 'w'"),
    (dict(color_range=(1.0, 0.0)), ValueError, "color_range takes"),
    (dict(color_range=(0.0, float("nan"))), ValueError, "color_range takes"),
    (dict(color_range=(0.0,)), TypeError, "color_range must be two numbers"),
    (dict(normals=object), TypeError, None),
], ids=["color", "color_type", "palette", "axis", "range_order", "range_nan", "range_length", "normals_type"])
def test_a_bad_attribute_keyword_is_refused(kwargs, error, text):
    if text is None:
        # Any object has a truth value; only one that refuses it is refused.
        class NoTruth:
            def __bool__(self):
                raise RuntimeError("no")
        kwargs = dict(normals=NoTruth())
        text = "normals must be true or false"
    with pytest.raises(error, match=text.replace("(", r"\(")):
        vyncufracls.mesh(n=(4, 4, 4), **kwargs)


def test_only_mesh_takes_the_attribute_keywords():
    for call in (vyncufracls.soup, vyncufracls.area):
        with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
            call(n=(4, 4, 4), color="trap")
